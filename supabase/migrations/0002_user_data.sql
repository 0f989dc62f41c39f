-- One row per user in "userData", keyed by the auth service's user id. A user reads and writes only their
-- own row; rows are created by the sign-up itself, so an account confirmed on another device or after a
-- restart has its row. Crew mates see nothing of other users' rows here.

CREATE TABLE IF NOT EXISTS public."userData" (
    id uuid PRIMARY KEY REFERENCES auth.users (id) ON DELETE CASCADE,
    language text NOT NULL DEFAULT 'en',
    created_at timestamptz NOT NULL DEFAULT now(),
    "lastLoggedIn" timestamptz,
    email text,
    name text,
    "photoUrl" text,
    "imageUint8ListString" text,
    "signatureUint8ListString" text,
    "accountState" text,
    address text,
    postcode text,
    city text,
    "denyAllSocialContacts" boolean NOT NULL DEFAULT true,
    "passPortNumber" text,
    "passPortNationality" text,
    "passPortValidUntil" timestamptz,
    "passPortExhibitionVenue" text,
    "logbookAutomaticTime" text,
    "navigationRefreshTime" integer,
    "trustedUsers" text,
    "picturesSortAscending" boolean,
    "autoRouteRecording" boolean,
    "mapRememberLastRoutes" boolean,
    "customShoppingUnits" text,
    "customEventTypes" text,
    "mustChangePassword" boolean NOT NULL DEFAULT false,
    "anthropicKeyOverride" text,
    "openaiKeyOverride" text,
    "geminiKeyOverride" text,
    "aiModelOverride" text,
    "sessionId" text,
    "lastAppVersion" text,
    "lastAppBrand" text,
    "lastAppPlatform" text
);

-- Sign-in looks the row up by e-mail.
CREATE INDEX IF NOT EXISTS "userData_email_idx" ON public."userData" (email);

ALTER TABLE public."userData" ENABLE ROW LEVEL SECURITY;

-- A hosted project grants everything on new tables to the API roles by default; take that back and grant
-- what the application needs. Rows are never deleted by clients (the auth user's deletion cascades).
REVOKE ALL ON public."userData" FROM PUBLIC, anon, authenticated;
GRANT SELECT, INSERT, UPDATE ON public."userData" TO authenticated;
GRANT ALL ON public."userData" TO service_role;

DROP POLICY IF EXISTS "userData select own" ON public."userData";
CREATE POLICY "userData select own" ON public."userData"
    FOR SELECT TO authenticated
    USING (id = auth.uid());

DROP POLICY IF EXISTS "userData insert own" ON public."userData";
CREATE POLICY "userData insert own" ON public."userData"
    FOR INSERT TO authenticated
    WITH CHECK (id = auth.uid());

DROP POLICY IF EXISTS "userData update own" ON public."userData";
CREATE POLICY "userData update own" ON public."userData"
    FOR UPDATE TO authenticated
    USING (id = auth.uid())
    WITH CHECK (id = auth.uid());

-- "mustChangePassword" is set by an administrator and cleared only by a real password change. A client role
-- that writes the row keeps the stored value (a new row starts without the demand); the trigger on
-- auth.users below clears it when the stored password hash changes. A trigger rather than a procedure the
-- client calls: a procedure could be called without changing anything.
CREATE OR REPLACE FUNCTION public.user_data_keep_must_change_password() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
BEGIN
    IF current_user IN ('anon', 'authenticated') THEN
        IF TG_OP = 'UPDATE' THEN
            NEW."mustChangePassword" := OLD."mustChangePassword";
        ELSE
            NEW."mustChangePassword" := false;
        END IF;
    END IF;
    RETURN NEW;
END
$$;

REVOKE ALL ON FUNCTION public.user_data_keep_must_change_password() FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS user_data_keep_must_change_password ON public."userData";
CREATE TRIGGER user_data_keep_must_change_password
    BEFORE INSERT OR UPDATE ON public."userData"
    FOR EACH ROW EXECUTE FUNCTION public.user_data_keep_must_change_password();

CREATE OR REPLACE FUNCTION public.user_data_password_changed() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    UPDATE public."userData" SET "mustChangePassword" = false
        WHERE id = NEW.id AND "mustChangePassword";
    RETURN NULL;
END
$$;

REVOKE ALL ON FUNCTION public.user_data_password_changed() FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS user_data_password_changed ON auth.users;
CREATE TRIGGER user_data_password_changed
    AFTER UPDATE OF encrypted_password ON auth.users
    FOR EACH ROW
    WHEN (OLD.encrypted_password IS DISTINCT FROM NEW.encrypted_password)
    EXECUTE FUNCTION public.user_data_password_changed();

-- The new account's row, from what the sign-up sent: its name and language in the user metadata, the
-- address in lower case, the account active. Confirmation may happen anywhere, so the row must not wait
-- for the application to write it.
CREATE OR REPLACE FUNCTION public.user_data_create_for_new_user() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    requested_language text := NEW.raw_user_meta_data ->> 'language';
BEGIN
    INSERT INTO public."userData" (id, email, name, language, "accountState", created_at)
    VALUES (NEW.id,
            lower(NEW.email),
            coalesce(NEW.raw_user_meta_data ->> 'name', ''),
            CASE WHEN requested_language IN ('de', 'hr', 'it', 'es', 'fr', 'en') THEN requested_language ELSE 'en' END,
            'active',
            now())
    ON CONFLICT (id) DO NOTHING;
    RETURN NULL;
END
$$;

REVOKE ALL ON FUNCTION public.user_data_create_for_new_user() FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS user_data_create_for_new_user ON auth.users;
CREATE TRIGGER user_data_create_for_new_user
    AFTER INSERT ON auth.users
    FOR EACH ROW EXECUTE FUNCTION public.user_data_create_for_new_user();

-- Accounts that existed before this table get their row the same way.
INSERT INTO public."userData" (id, email, name, language, "accountState", created_at)
SELECT u.id,
       lower(u.email),
       coalesce(u.raw_user_meta_data ->> 'name', ''),
       CASE WHEN u.raw_user_meta_data ->> 'language' IN ('de', 'hr', 'it', 'es', 'fr', 'en')
            THEN u.raw_user_meta_data ->> 'language' ELSE 'en' END,
       'active',
       u.created_at
FROM auth.users AS u
ON CONFLICT (id) DO NOTHING;

-- Whether a row holds exactly this address, for the registration before anybody is signed in. It answers
-- true or false and nothing else.
CREATE OR REPLACE FUNCTION public.user_check_if_exists(p_email text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT EXISTS (SELECT 1 FROM public."userData" WHERE email = p_email)
$$;

REVOKE ALL ON FUNCTION public.user_check_if_exists(text) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.user_check_if_exists(text) TO anon, authenticated, service_role;
