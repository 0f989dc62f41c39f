-- Support access: a cruise's creator lets the support accounts look into the cruise for a limited time.
--
-- Who may do what:
-- * A grant row ("supportAccessGrants") names one cruise, one support account and the cruise's creator. It is
--   read by that creator and that supporter only. Clients never write it: grants are made and revoked by the
--   procedures below, which take the caller from auth.uid() and fill every person column themselves.
-- * support_access_grant_all: the cruise's creator grants every support account (but themself) access for 24
--   or 168 hours, counted from the server's clock. An open grant of the same supporter for the same cruise is
--   revoked first, so that each supporter holds at most one open grant per cruise.
-- * support_access_revoke: the grant's creator revokes it.
-- * A supporter holds a grant while it is 'granted', its "expiresAt" lies ahead and the account is still a
--   support account (public.has_active_support_grant). Such a grant lets the supporter READ the cruise and
--   what lies under it: the cruise row, its places, crew and the crew's user records through
--   "crewMateUserData" (never their private fields), the ship, the logbook, the picture rows of the cruise
--   and its logbook, the ship's cash with bookings and pending payments, shopping lists and recipes. The rules
--   that write stay as they were: a supporter writes nothing. Diaries stay with their writers, who alone read
--   them even within the crew; crew invitations (strangers' addresses) stay with the skippers.

-- ---------------------------------------------------------------------------------------------- tables

CREATE TABLE IF NOT EXISTS public."supportAccessGrants" (
    id text PRIMARY KEY DEFAULT gen_random_uuid()::text,
    "cruisesId" text NOT NULL REFERENCES public."cruisesData" (id) ON DELETE CASCADE,
    -- The cruise's name when the grant was made, for the lists of the console and the editor.
    "cruiseName" text NOT NULL DEFAULT '',
    "supportUserId" uuid NOT NULL REFERENCES auth.users (id) ON DELETE CASCADE,
    "supportUserName" text NOT NULL DEFAULT '',
    -- The cruise's creator, who answers requests and revokes grants.
    "creatorUserId" uuid NOT NULL REFERENCES auth.users (id) ON DELETE CASCADE,
    status text NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'granted', 'denied', 'revoked')),
    -- The supporter's reason of a request; empty for a grant nobody asked for.
    reason text NOT NULL DEFAULT '',
    "requestedAt" timestamptz NOT NULL DEFAULT now(),
    "respondedAt" timestamptz,
    -- The end of a granted access; expiry itself is not stored, a passed "expiresAt" is read as expired.
    "expiresAt" timestamptz
);

CREATE INDEX IF NOT EXISTS "supportAccessGrants_cruise_supporter_idx"
    ON public."supportAccessGrants" ("cruisesId", "supportUserId");
CREATE INDEX IF NOT EXISTS "supportAccessGrants_supporter_idx" ON public."supportAccessGrants" ("supportUserId");
CREATE INDEX IF NOT EXISTS "supportAccessGrants_creator_idx" ON public."supportAccessGrants" ("creatorUserId");

ALTER TABLE public."supportAccessGrants" ENABLE ROW LEVEL SECURITY;

REVOKE ALL ON public."supportAccessGrants" FROM PUBLIC, anon, authenticated;
GRANT ALL ON public."supportAccessGrants" TO service_role;
GRANT SELECT ON public."supportAccessGrants" TO authenticated;

DROP POLICY IF EXISTS "supportAccessGrants creator and supporter read" ON public."supportAccessGrants";
CREATE POLICY "supportAccessGrants creator and supporter read" ON public."supportAccessGrants"
    FOR SELECT TO authenticated
    USING ("creatorUserId" = auth.uid() OR "supportUserId" = auth.uid());

-- ---------------------------------------------------------------------------------------------- predicates

-- The caller is a support account holding an active grant for the cruise.
CREATE OR REPLACE FUNCTION public.has_active_support_grant(p_cruise_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL AND EXISTS (
        SELECT 1 FROM public."supportAccessGrants" AS g
        JOIN public."supportUsers" AS s ON s.id = g."supportUserId"
        WHERE g."cruisesId" = p_cruise_id
          AND g."supportUserId" = auth.uid()
          AND g.status = 'granted'
          AND g."expiresAt" > now())
$$;

-- The caller holds an active grant for the cruise that the picture's owner record belongs to: the cruise
-- itself, or one of its logbook entries or events. Diary pictures stay with the diary's writer.
CREATE OR REPLACE FUNCTION public.may_support_read_pictures_of(p_storage_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT coalesce(o.owner_kind IN ('cruise', 'logbook') AND public.has_active_support_grant(o.cruise_id), false)
    FROM public.picture_owner(p_storage_id) AS o
$$;

REVOKE ALL ON FUNCTION public.has_active_support_grant(text), public.may_support_read_pictures_of(text)
    FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.has_active_support_grant(text), public.may_support_read_pictures_of(text)
    TO authenticated, service_role;

-- ---------------------------------------------------------------------------------------------- procedures

-- Grants every support account except the caller access to the cruise for `p_hours` (24 or 168) from now,
-- by the server's clock; `p_date_time` (the caller's local time) is accepted for the wire form only. Only
-- the cruise's creator grants (42501). Returns the number of grants made.
CREATE OR REPLACE FUNCTION public.support_access_grant_all(p_cruise_id text, p_hours integer, p_date_time text)
    RETURNS integer
    LANGUAGE plpgsql
    VOLATILE
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    caller uuid := auth.uid();
    cruise record;
    granted integer;
BEGIN
    IF caller IS NULL THEN
        RAISE EXCEPTION 'not signed in' USING ERRCODE = '42501';
    END IF;
    SELECT c.id, c.name INTO cruise FROM public."cruisesData" AS c
    WHERE c.id = p_cruise_id AND c."creatorId" = caller
    FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'only the creator shares cruise %', p_cruise_id USING ERRCODE = '42501';
    END IF;
    IF p_hours IS NULL OR p_hours NOT IN (24, 168) THEN
        RAISE EXCEPTION 'access lasts 24 or 168 hours, not %', p_hours USING ERRCODE = '22023';
    END IF;

    UPDATE public."supportAccessGrants" AS g
    SET status = 'revoked', "respondedAt" = now()
    WHERE g."cruisesId" = cruise.id
      AND g."supportUserId" <> caller
      AND g."supportUserId" IN (SELECT s.id FROM public."supportUsers" AS s)
      AND (g.status = 'pending' OR (g.status = 'granted' AND g."expiresAt" > now()));

    INSERT INTO public."supportAccessGrants" ("cruisesId", "cruiseName", "supportUserId", "supportUserName",
                                              "creatorUserId", status, "requestedAt", "respondedAt",
                                              "expiresAt")
    SELECT cruise.id, cruise.name, s.id, coalesce(u.name, ''), caller, 'granted', now(), now(),
           now() + make_interval(hours => p_hours)
    FROM public."supportUsers" AS s
    LEFT JOIN public."userData" AS u ON u.id = s.id
    WHERE s.id <> caller;
    GET DIAGNOSTICS granted = ROW_COUNT;
    RETURN granted;
END
$$;

-- Revokes a grant; only the grant's creator may (42501, also for an unknown id). A grant that is no longer
-- pending or granted keeps its status.
CREATE OR REPLACE FUNCTION public.support_access_revoke(p_grant_id text) RETURNS void
    LANGUAGE plpgsql
    VOLATILE
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    caller uuid := auth.uid();
BEGIN
    IF caller IS NULL THEN
        RAISE EXCEPTION 'not signed in' USING ERRCODE = '42501';
    END IF;
    PERFORM 1 FROM public."supportAccessGrants" AS g
    WHERE g.id = p_grant_id AND g."creatorUserId" = caller
    FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'GRANT_NOT_FOUND' USING ERRCODE = '42501';
    END IF;
    UPDATE public."supportAccessGrants" AS g
    SET status = 'revoked', "respondedAt" = now()
    WHERE g.id = p_grant_id AND g.status IN ('pending', 'granted');
END
$$;

REVOKE ALL ON FUNCTION public.support_access_grant_all(text, integer, text), public.support_access_revoke(text)
    FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.support_access_grant_all(text, integer, text), public.support_access_revoke(text)
    TO authenticated, service_role;

-- ---------------------------------------------------------------------------------------------- read rules

-- Each rule below adds reading only; the rules that insert, change and delete are untouched.

DROP POLICY IF EXISTS "cruisesData support reads" ON public."cruisesData";
CREATE POLICY "cruisesData support reads" ON public."cruisesData"
    FOR SELECT TO authenticated
    USING (public.has_active_support_grant(id));

DROP POLICY IF EXISTS "crewData support reads" ON public."crewData";
CREATE POLICY "crewData support reads" ON public."crewData"
    FOR SELECT TO authenticated
    USING (public.has_active_support_grant("cruisesId"));

DROP POLICY IF EXISTS "placeData support reads" ON public."placeData";
CREATE POLICY "placeData support reads" ON public."placeData"
    FOR SELECT TO authenticated
    USING (public.has_active_support_grant("cruisesId")
           OR EXISTS (SELECT 1 FROM public."cruisesData" AS c
                      WHERE (c."startPlaceId" = "placeData".id OR c."endPlaceId" = "placeData".id)
                        AND public.has_active_support_grant(c.id)));

DROP POLICY IF EXISTS "shipData support reads" ON public."shipData";
CREATE POLICY "shipData support reads" ON public."shipData"
    FOR SELECT TO authenticated
    USING (EXISTS (SELECT 1 FROM public."cruisesData" AS c
                   WHERE c."shipDataId" = "shipData".id AND public.has_active_support_grant(c.id)));

DROP POLICY IF EXISTS "logbookData support reads" ON public."logbookData";
CREATE POLICY "logbookData support reads" ON public."logbookData"
    FOR SELECT TO authenticated
    USING (public.has_active_support_grant("cruisesId"));

DROP POLICY IF EXISTS "picturesData support reads" ON public."picturesData";
CREATE POLICY "picturesData support reads" ON public."picturesData"
    FOR SELECT TO authenticated
    USING (public.may_support_read_pictures_of("storageId"));

DROP POLICY IF EXISTS "shipsCashData support reads" ON public."shipsCashData";
CREATE POLICY "shipsCashData support reads" ON public."shipsCashData"
    FOR SELECT TO authenticated
    USING (public.has_active_support_grant("cruisesId"::text));

DROP POLICY IF EXISTS "shipsCashMovement support reads" ON public."shipsCashMovement";
CREATE POLICY "shipsCashMovement support reads" ON public."shipsCashMovement"
    FOR SELECT TO authenticated
    USING (EXISTS (SELECT 1 FROM public."shipsCashData" AS s
                   WHERE s.id = "shipsCashMovement"."shipsCashId"::text
                     AND public.has_active_support_grant(s."cruisesId"::text)));

DROP POLICY IF EXISTS "shipsCashPendingPayment support reads" ON public."shipsCashPendingPayment";
CREATE POLICY "shipsCashPendingPayment support reads" ON public."shipsCashPendingPayment"
    FOR SELECT TO authenticated
    USING (EXISTS (SELECT 1 FROM public."shipsCashData" AS s
                   WHERE s.id = "shipsCashPendingPayment"."shipsCashId"::text
                     AND public.has_active_support_grant(s."cruisesId"::text)));

DROP POLICY IF EXISTS "shoppingListData support reads" ON public."shoppingListData";
CREATE POLICY "shoppingListData support reads" ON public."shoppingListData"
    FOR SELECT TO authenticated
    USING (public.has_active_support_grant("cruisesId"));

DROP POLICY IF EXISTS "shoppingListEntriesData support reads" ON public."shoppingListEntriesData";
CREATE POLICY "shoppingListEntriesData support reads" ON public."shoppingListEntriesData"
    FOR SELECT TO authenticated
    USING (EXISTS (SELECT 1 FROM public."shoppingListData" AS l
                   WHERE l.id = "shoppingListEntriesData"."shoppingListId"
                     AND public.has_active_support_grant(l."cruisesId")));

DROP POLICY IF EXISTS "recipeData support reads" ON public."recipeData";
CREATE POLICY "recipeData support reads" ON public."recipeData"
    FOR SELECT TO authenticated
    USING (public.has_active_support_grant("cruisesId"));

DROP POLICY IF EXISTS "recipeShoppingListEntriesData support reads" ON public."recipeShoppingListEntriesData";
CREATE POLICY "recipeShoppingListEntriesData support reads" ON public."recipeShoppingListEntriesData"
    FOR SELECT TO authenticated
    USING (EXISTS (SELECT 1 FROM public."recipeData" AS r
                   WHERE r.id = "recipeShoppingListEntriesData"."recipeId"
                     AND public.has_active_support_grant(r."cruisesId")));

-- The crew's user records: the view also shows the creator and crew of a cruise the caller holds an active
-- grant for. Private fields keep their own rule (may_see_passport_of), which a grant does not satisfy. The
-- columns stay as they are, in their order.
CREATE OR REPLACE VIEW public."crewMateUserData" WITH (security_barrier) AS
SELECT u.id,
       u.name,
       u.email,
       u.language,
       u."photoUrl",
       u."imageUint8ListString",
       CASE WHEN public.may_see_passport_of(u.id) THEN u."passPortNumber" END AS "passPortNumber",
       CASE WHEN public.may_see_passport_of(u.id) THEN u."passPortNationality" END AS "passPortNationality",
       CASE WHEN public.may_see_passport_of(u.id) THEN u."passPortValidUntil" END AS "passPortValidUntil",
       CASE WHEN public.may_see_passport_of(u.id) THEN u."passPortExhibitionVenue" END AS "passPortExhibitionVenue",
       CASE WHEN public.may_see_passport_of(u.id) THEN u.address END AS address,
       CASE WHEN public.may_see_passport_of(u.id) THEN u.postcode END AS postcode,
       CASE WHEN public.may_see_passport_of(u.id) THEN u.city END AS city
FROM public."userData" AS u
WHERE u.id = auth.uid()
   OR public.shares_cruise_with(u.id)
   OR EXISTS (SELECT 1 FROM public."crewData" AS m
              WHERE m."userId" = u.id AND public.has_active_support_grant(m."cruisesId"))
   OR EXISTS (SELECT 1 FROM public."cruisesData" AS c
              WHERE c."creatorId" = u.id AND public.has_active_support_grant(c.id));

REVOKE ALL ON public."crewMateUserData" FROM PUBLIC, anon, authenticated;
GRANT SELECT ON public."crewMateUserData" TO authenticated, service_role;
