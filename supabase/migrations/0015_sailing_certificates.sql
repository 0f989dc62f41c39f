-- Sailing certificates and licences of a user, with photos of the documents.
--
-- Who may do what:
-- * A row belongs to the user named in "userId" and to nobody else: only that user reads, writes, changes and
--   deletes it. No crew mate, skipper or support account reads another user's certificates.
-- * "userId" is always the caller: a trigger puts auth.uid() into it on every insert and update, so nobody
--   writes a certificate in another user's name, and an upsert of another user's id (whose row the caller
--   cannot see) is refused by the row rules.

-- ---------------------------------------------------------------------------------------------- table

CREATE TABLE IF NOT EXISTS public."sailingCertificates" (
    id text PRIMARY KEY,
    "userId" uuid NOT NULL DEFAULT auth.uid() REFERENCES auth.users (id) ON DELETE CASCADE,
    name text NOT NULL DEFAULT '',
    number text NOT NULL DEFAULT '',
    "issuingAuthority" text NOT NULL DEFAULT '',
    "issueDate" timestamptz,
    "expiryDate" timestamptz,
    -- The document photos, each a Base64 text of a picture, joined by ",".
    "documentImageString" text NOT NULL DEFAULT '',
    -- The certificate's place in its owner's list (ascending); null sorts last.
    position integer
);

CREATE INDEX IF NOT EXISTS "sailingCertificates_user_position_idx"
    ON public."sailingCertificates" ("userId", position);

-- ---------------------------------------------------------------------------------------------- owner

CREATE OR REPLACE FUNCTION public.sailing_certificates_owner() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
BEGIN
    -- The service role (no auth.uid()) keeps what it writes.
    IF auth.uid() IS NOT NULL THEN
        NEW."userId" := auth.uid();
    END IF;
    RETURN NEW;
END
$$;

REVOKE ALL ON FUNCTION public.sailing_certificates_owner() FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS sailing_certificates_owner ON public."sailingCertificates";
CREATE TRIGGER sailing_certificates_owner
    BEFORE INSERT OR UPDATE ON public."sailingCertificates"
    FOR EACH ROW EXECUTE FUNCTION public.sailing_certificates_owner();

-- ---------------------------------------------------------------------------------------------- rights

ALTER TABLE public."sailingCertificates" ENABLE ROW LEVEL SECURITY;

REVOKE ALL ON public."sailingCertificates" FROM PUBLIC, anon, authenticated;
GRANT ALL ON public."sailingCertificates" TO service_role;
GRANT SELECT, INSERT, UPDATE, DELETE ON public."sailingCertificates" TO authenticated;

DROP POLICY IF EXISTS "sailingCertificates owner read" ON public."sailingCertificates";
CREATE POLICY "sailingCertificates owner read" ON public."sailingCertificates"
    FOR SELECT TO authenticated
    USING ("userId" = auth.uid());

DROP POLICY IF EXISTS "sailingCertificates owner add" ON public."sailingCertificates";
CREATE POLICY "sailingCertificates owner add" ON public."sailingCertificates"
    FOR INSERT TO authenticated
    WITH CHECK ("userId" = auth.uid());

DROP POLICY IF EXISTS "sailingCertificates owner change" ON public."sailingCertificates";
CREATE POLICY "sailingCertificates owner change" ON public."sailingCertificates"
    FOR UPDATE TO authenticated
    USING ("userId" = auth.uid())
    WITH CHECK ("userId" = auth.uid());

DROP POLICY IF EXISTS "sailingCertificates owner remove" ON public."sailingCertificates";
CREATE POLICY "sailingCertificates owner remove" ON public."sailingCertificates"
    FOR DELETE TO authenticated
    USING ("userId" = auth.uid());
