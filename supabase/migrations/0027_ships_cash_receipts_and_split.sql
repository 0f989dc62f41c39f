-- Receipts of ship's-cash bookings, and the split of a booking replaced in one transaction.
--
-- * Receipts (bucket shipsCashDocuments, private): the application uploads a receipt first ("public/", a UUID
--   and the extension, owned by the uploader) and then writes its object name into a booking's
--   "documentPath". The name is recorded for the booking's cash when both exist (at the booking's write, or at
--   the upload when the booking came first) and the file's uploader sails on the cruise of that cash. A
--   recorded name is never recorded again: a booking of another cash that names it gains nothing, and neither
--   does a booking that names a file of somebody who does not sail with that cash. The crew of the recorded
--   cash's cruise reads the file; its uploader always reaches it. Nobody else reads, lists or replaces it; the
--   uploader removes their own file. Only a crew member of an open cash uploads receipts.
-- * replace_ships_cash_share_lines: the share lines of a plain expense are removed and the new ones inserted
--   in one transaction, by any crew member of the cash (anyone re-splits a plain expense). It refuses counter
--   bookings, settlement payments and share lines themselves, a locked booking ("ships_cash_compensated") and
--   a closed cash ("ships_cash_closed"); the booking guard still refuses new lines in a cash that holds an
--   applied settlement.

-- ---------------------------------------------------------------------------------------------- receipts

INSERT INTO storage.buckets (id, name, public)
VALUES ('shipsCashDocuments', 'shipsCashDocuments', false)
ON CONFLICT (id) DO NOTHING;

-- The cash each stored receipt belongs to. An empty "shipsCashId": the cash was deleted, and the name stays
-- taken.
CREATE TABLE IF NOT EXISTS public."shipsCashDocumentFiles" (
    "objectName" text PRIMARY KEY,
    "shipsCashId" text REFERENCES public."shipsCashData" (id) ON DELETE SET NULL,
    "recordedAt" timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "shipsCashDocumentFiles_shipsCashId_idx" ON public."shipsCashDocumentFiles" ("shipsCashId");

-- Read only by the rules and procedures below.
ALTER TABLE public."shipsCashDocumentFiles" ENABLE ROW LEVEL SECURITY;
REVOKE ALL ON public."shipsCashDocumentFiles" FROM PUBLIC, anon, authenticated;
GRANT ALL ON public."shipsCashDocumentFiles" TO service_role;

-- Records the cash of a stored receipt when it has none yet: the cash (p_ships_cash_id, or any cash when
-- null) with a booking that names the file and on whose cruise the file's uploader sails; the oldest such
-- booking wins. Nothing when the file is not stored (yet).
CREATE OR REPLACE FUNCTION public.ships_cash_document_claim(p_name text, p_ships_cash_id text) RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    uploader text;
    target text;
BEGIN
    IF coalesce(p_name, '') = ''
       OR EXISTS (SELECT 1 FROM public."shipsCashDocumentFiles" WHERE "objectName" = p_name) THEN
        RETURN;
    END IF;
    SELECT o.owner_id INTO uploader FROM storage.objects AS o
    WHERE o.bucket_id = 'shipsCashDocuments' AND o.name = p_name;
    IF uploader IS NULL THEN
        RETURN;
    END IF;
    SELECT m."shipsCashId"::text INTO target
    FROM public."shipsCashMovement" AS m
    WHERE m."documentPath" = p_name
      AND (p_ships_cash_id IS NULL OR m."shipsCashId"::text = p_ships_cash_id)
      AND public.ships_cash_crew_includes(m."shipsCashId"::text, uploader)
    ORDER BY m.created_at, m.id
    LIMIT 1;
    IF target IS NOT NULL THEN
        INSERT INTO public."shipsCashDocumentFiles" ("objectName", "shipsCashId")
        VALUES (p_name, target)
        ON CONFLICT DO NOTHING;
    END IF;
END
$$;

CREATE OR REPLACE FUNCTION public.ships_cash_movement_document_claim() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    PERFORM public.ships_cash_document_claim(NEW."documentPath", NEW."shipsCashId"::text);
    RETURN NULL;
END
$$;

-- A receipt uploaded after its name was written into a booking.
CREATE OR REPLACE FUNCTION public.ships_cash_upload_claim() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    PERFORM public.ships_cash_document_claim(NEW.name, NULL);
    RETURN NULL;
END
$$;

DROP TRIGGER IF EXISTS "shipsCashMovement claim receipt" ON public."shipsCashMovement";
CREATE TRIGGER "shipsCashMovement claim receipt"
    AFTER INSERT OR UPDATE OF "documentPath" ON public."shipsCashMovement"
    FOR EACH ROW
    WHEN (NEW."documentPath" <> '')
    EXECUTE FUNCTION public.ships_cash_movement_document_claim();

DROP TRIGGER IF EXISTS "ships cash receipts claim" ON storage.objects;
CREATE TRIGGER "ships cash receipts claim"
    AFTER INSERT ON storage.objects
    FOR EACH ROW
    WHEN (NEW.bucket_id = 'shipsCashDocuments')
    EXECUTE FUNCTION public.ships_cash_upload_claim();

-- Whether the caller sails on the cruise whose cash the receipt was recorded for.
CREATE OR REPLACE FUNCTION public.ships_cash_document_access(p_name text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL AND EXISTS (
        SELECT 1 FROM public."shipsCashDocumentFiles" AS f
        WHERE f."objectName" = p_name AND f."shipsCashId" IS NOT NULL
          AND public.is_ships_cash_member(f."shipsCashId"))
$$;

-- Whether the caller may store a new receipt under the name: they sail on a cruise whose cash is open (only
-- such a user has receipts to upload), and no receipt was recorded under it.
CREATE OR REPLACE FUNCTION public.ships_cash_receipt_uploader(p_name text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL AND EXISTS (
        SELECT 1 FROM public."shipsCashData" AS k
        WHERE NOT k."shipsCashClosed" AND public.ships_cash_crew_includes(k.id, auth.uid()::text))
        AND NOT EXISTS (SELECT 1 FROM public."shipsCashDocumentFiles" AS f WHERE f."objectName" = p_name)
$$;

REVOKE ALL ON FUNCTION public.ships_cash_document_claim(text, text), public.ships_cash_movement_document_claim(),
    public.ships_cash_upload_claim()
    FROM PUBLIC, anon, authenticated, service_role;
REVOKE ALL ON FUNCTION public.ships_cash_document_access(text), public.ships_cash_receipt_uploader(text)
    FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.ships_cash_document_access(text), public.ships_cash_receipt_uploader(text)
    TO authenticated, service_role;

DROP POLICY IF EXISTS "ships cash receipts read" ON storage.objects;
CREATE POLICY "ships cash receipts read" ON storage.objects
    FOR SELECT TO authenticated
    USING (bucket_id = 'shipsCashDocuments'
           AND (owner_id = auth.uid()::text OR public.ships_cash_document_access(name)));

-- A new receipt comes from a crew member of an open cash and takes a fresh name of the application's form; a
-- recorded name is never taken again.
DROP POLICY IF EXISTS "ships cash receipts upload" ON storage.objects;
CREATE POLICY "ships cash receipts upload" ON storage.objects
    FOR INSERT TO authenticated
    WITH CHECK (bucket_id = 'shipsCashDocuments' AND owner_id = auth.uid()::text
                AND name ~ '^public/[0-9A-Za-z-]{1,64}(\.[0-9A-Za-z]{1,10})?$'
                AND public.ships_cash_receipt_uploader(name));

DROP POLICY IF EXISTS "ships cash receipts remove" ON storage.objects;
CREATE POLICY "ships cash receipts remove" ON storage.objects
    FOR DELETE TO authenticated
    USING (bucket_id = 'shipsCashDocuments' AND owner_id = auth.uid()::text);

-- ---------------------------------------------------------------------------------------------- split

-- Replaces the share lines of a plain expense by p_lines (full booking forms; id, receiver, share and date
-- are taken from them, everything else from the booking) and answers the stored lines' ids with their
-- updated_at. The whole call fails and changes nothing on any refusal.
CREATE OR REPLACE FUNCTION public.replace_ships_cash_share_lines(p_booking_id text, p_lines jsonb)
    RETURNS jsonb
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    booking public."shipsCashMovement";
    cash public."shipsCashData";
    element jsonb;
    written text[] := '{}';
BEGIN
    IF auth.uid() IS NULL THEN
        RAISE EXCEPTION 'not signed in' USING ERRCODE = '42501';
    END IF;
    IF p_lines IS NULL OR jsonb_typeof(p_lines) <> 'array' THEN
        RAISE EXCEPTION 'p_lines must be a list' USING ERRCODE = '22023';
    END IF;
    IF jsonb_array_length(p_lines) > 500 THEN
        RAISE EXCEPTION 'too many share lines in one call: % (at most 500)', jsonb_array_length(p_lines)
            USING ERRCODE = '22023';
    END IF;
    SELECT * INTO booking FROM public."shipsCashMovement" AS m WHERE m.id::text = p_booking_id FOR UPDATE;
    -- A booking the caller cannot see is refused like one that does not exist.
    IF NOT FOUND OR NOT public.is_ships_cash_member(booking."shipsCashId"::text) THEN
        RAISE EXCEPTION 'not a booking of your ship''s cash' USING ERRCODE = '42501';
    END IF;
    SELECT * INTO cash FROM public."shipsCashData" AS c WHERE c.id::text = booking."shipsCashId"::text;
    IF coalesce(cash."shipsCashClosed", false) THEN
        RAISE EXCEPTION 'ships_cash_closed' USING ERRCODE = 'P0001';
    END IF;
    IF public.ships_cash_is_pair(booking) OR coalesce(booking."isManualSpec", false)
       OR coalesce(booking."compensationBookingCounterId", '') NOT IN ('', booking.id) THEN
        RAISE EXCEPTION 'only a plain expense is split' USING ERRCODE = '42501';
    END IF;
    IF booking."compensationLockedAt" IS NOT NULL THEN
        RAISE EXCEPTION 'ships_cash_compensated' USING ERRCODE = 'P0001';
    END IF;

    DELETE FROM public."shipsCashMovement" AS m
    WHERE m."compensationBookingCounterId"::text = booking.id::text
      AND m.id::text <> booking.id::text
      AND NOT coalesce(m."compensationBooking", false);

    FOR element IN SELECT value FROM jsonb_array_elements(p_lines) LOOP
        IF jsonb_typeof(element) IS DISTINCT FROM 'object' OR coalesce(element ->> 'id', '') = '' THEN
            RAISE EXCEPTION 'a share line without id' USING ERRCODE = '22023';
        END IF;
        INSERT INTO public."shipsCashMovement" (id, "shipsCashId", "fromUserId", "fromUserName", "toUserId",
                                                "toUserName", "movementDate", amount, description,
                                                "documentPath", "documentName", "compensationBooking",
                                                "compensationBookingCounterId", "isManualSpec", "shareAmount")
        VALUES (element ->> 'id', booking."shipsCashId", booking."fromUserId", booking."fromUserName",
                coalesce(element ->> 'toUserId', ''), coalesce(element ->> 'toUserName', ''),
                coalesce((element ->> 'movementDate')::timestamptz, now()), 0,
                coalesce(element ->> 'description', ''), '', '', false, booking.id, true,
                coalesce((element ->> 'shareAmount')::double precision, 0));
        written := written || (element ->> 'id');
    END LOOP;
    RETURN coalesce((SELECT jsonb_agg(jsonb_build_object('id', m.id, 'updated_at', m.updated_at))
                     FROM public."shipsCashMovement" AS m WHERE m.id = ANY (written)), '[]'::jsonb);
END
$$;

REVOKE ALL ON FUNCTION public.replace_ships_cash_share_lines(text, jsonb) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.replace_ships_cash_share_lines(text, jsonb) TO authenticated, service_role;
