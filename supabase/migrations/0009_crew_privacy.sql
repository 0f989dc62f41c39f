-- Private fields of crew members and the e-mail addresses people are found by.
--
-- * Adding a person to a crew reveals nothing private by itself. Passport fields of a member reach a cruise's
--   skippers only once that member has opened the cruise themselves: the member's own crew row carries
--   "memberOpenedAt", set only by crew_member_opened_cruise (which the application calls when it loads one
--   cruise) and kept by a trigger against every other write. The creator of a cruise counts as having opened
--   it. Address, postcode and city are shown to nobody but the user themselves.
-- * "userData".email is always the account's sign-in address: client writes of the column are replaced by it,
--   and a change of the account's address is carried into the row. People are looked up by the account's
--   address (auth.users), never by the client-written column: the crew invitation, the registration check
--   and the joining of invitations.

-- ---------------------------------------------------------------------------------------------- opened marker

-- Rows stored before the marker: nobody has opened a cruise except its creator. Co-skippers are not counted as
-- having opened it, because naming a co-skipper never needed that person's consent; they count again as soon
-- as they open the cruise. Filled only when the column is added, before the trigger below guards it.
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM information_schema.columns
                   WHERE table_schema = 'public' AND table_name = 'crewData' AND column_name = 'memberOpenedAt') THEN
        ALTER TABLE public."crewData" ADD COLUMN "memberOpenedAt" timestamptz;
        UPDATE public."crewData" AS m
        SET "memberOpenedAt" = now()
        FROM public."cruisesData" AS c
        WHERE c.id = m."cruisesId" AND c."creatorId" = m."userId";
    END IF;
END
$$;

COMMENT ON COLUMN public."crewData"."memberOpenedAt" IS
    'When the member first opened the cruise themselves (the creator: when the row was made); NULL until then. '
    'Written only by crew_member_opened_cruise.';

-- A new row is opened only when it is the creator's; a stored row keeps its marker unless the member's own
-- crew_member_opened_cruise call sets it. A row moved to another member or cruise starts over.
CREATE OR REPLACE FUNCTION public.crew_data_keep_member_opened() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    opening_member text := nullif(current_setting('velmar.crew_member_opening', true), '');
BEGIN
    IF TG_OP = 'UPDATE' AND NEW."userId" = OLD."userId" AND NEW."cruisesId" = OLD."cruisesId" THEN
        IF NOT (opening_member IS NOT NULL AND opening_member = NEW."userId"::text
                AND NEW."userId" = auth.uid() AND OLD."memberOpenedAt" IS NULL) THEN
            NEW."memberOpenedAt" := OLD."memberOpenedAt";
        END IF;
        RETURN NEW;
    END IF;
    NEW."memberOpenedAt" := CASE WHEN EXISTS (SELECT 1 FROM public."cruisesData" AS c
                                              WHERE c.id = NEW."cruisesId" AND c."creatorId" = NEW."userId")
                                 THEN now() END;
    RETURN NEW;
END
$$;

REVOKE ALL ON FUNCTION public.crew_data_keep_member_opened() FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS crew_data_keep_member_opened ON public."crewData";
CREATE TRIGGER crew_data_keep_member_opened
    BEFORE INSERT OR UPDATE ON public."crewData"
    FOR EACH ROW EXECUTE FUNCTION public.crew_data_keep_member_opened();

-- The caller has opened the cruise: marks the caller's own crew row (the first time only). Nothing happens
-- for a cruise the caller is not in; the answer does not tell the two apart.
CREATE OR REPLACE FUNCTION public.crew_member_opened_cruise(p_cruises_id text) RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF auth.uid() IS NULL THEN
        RAISE EXCEPTION 'not signed in' USING ERRCODE = '42501';
    END IF;
    PERFORM set_config('velmar.crew_member_opening', auth.uid()::text, true);
    UPDATE public."crewData"
    SET "memberOpenedAt" = now()
    WHERE "cruisesId" = p_cruises_id AND "userId" = auth.uid() AND "memberOpenedAt" IS NULL;
    PERFORM set_config('velmar.crew_member_opening', '', true);
END
$$;

REVOKE ALL ON FUNCTION public.crew_member_opened_cruise(text) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.crew_member_opened_cruise(text) TO authenticated;

-- The caller may see the user's passport: it is the caller, or the caller skippers a cruise that the user
-- created or opened as a member. The view "crewMateUserData", crew_mate_user_json and load_cruises_full all
-- ask this.
CREATE OR REPLACE FUNCTION public.may_see_passport_of(p_user_id uuid) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL
       AND (p_user_id = auth.uid()
            OR EXISTS (SELECT 1 FROM public."cruisesData" AS c
                       WHERE (c."creatorId" = p_user_id
                              OR EXISTS (SELECT 1 FROM public."crewData" AS m
                                         WHERE m."cruisesId" = c.id AND m."userId" = p_user_id
                                           AND m."memberOpenedAt" IS NOT NULL))
                         AND public.is_cruise_skipper(c.id)))
$$;

-- ---------------------------------------------------------------------------------------------- e-mail

-- The row's address is the account's, whatever a client sends. The service role (the backend's own
-- administration) writes the column as given.
CREATE OR REPLACE FUNCTION public.user_data_email_from_account() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF auth.role() IS DISTINCT FROM 'service_role' THEN
        NEW.email := (SELECT lower(a.email) FROM auth.users AS a WHERE a.id = NEW.id);
    END IF;
    RETURN NEW;
END
$$;

REVOKE ALL ON FUNCTION public.user_data_email_from_account() FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS user_data_email_from_account ON public."userData";
CREATE TRIGGER user_data_email_from_account
    BEFORE INSERT OR UPDATE ON public."userData"
    FOR EACH ROW EXECUTE FUNCTION public.user_data_email_from_account();

-- A changed (and confirmed) sign-in address reaches the row at once.
CREATE OR REPLACE FUNCTION public.user_data_follow_account_email() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    UPDATE public."userData" SET email = lower(NEW.email) WHERE id = NEW.id;
    RETURN NULL;
END
$$;

REVOKE ALL ON FUNCTION public.user_data_follow_account_email() FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS user_data_follow_account_email ON auth.users;
CREATE TRIGGER user_data_follow_account_email
    AFTER UPDATE OF email ON auth.users
    FOR EACH ROW
    WHEN (OLD.email IS DISTINCT FROM NEW.email)
    EXECUTE FUNCTION public.user_data_follow_account_email();

-- Rows whose address was written by their owner, or lags behind the account, take the account's.
UPDATE public."userData" AS u
SET email = lower(a.email)
FROM auth.users AS a
WHERE a.id = u.id AND u.email IS DISTINCT FROM lower(a.email);

-- Whether an account signs in with exactly this address, for the registration before anybody is signed in.
-- It answers true or false and nothing else.
CREATE OR REPLACE FUNCTION public.user_check_if_exists(p_email text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT EXISTS (SELECT 1 FROM auth.users WHERE lower(email) = p_email)
$$;

REVOKE ALL ON FUNCTION public.user_check_if_exists(text) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.user_check_if_exists(text) TO anon, authenticated, service_role;

-- ---------------------------------------------------------------------------------------------- invitation

-- The work of the crew-invite function, which calls it as the service role with the caller's claims: a
-- skipper of a stored cruise invites an address. The account whose confirmed sign-in address it is joins the
-- crew at once (answer {status: 'registered', user: {id, name, email, language, photoUrl,
-- imageUint8ListString}} — nothing private); for any other address, an unconfirmed account's included, a
-- pending invitation is stored, which the account joins once it is confirmed (answer {status: 'invited',
-- invitation, mail: {cruiseName, inviterName}}; the function sends the mail and drops "mail" from its answer).
-- Refusals: EMAIL_INVALID (22023), CRUISE_NOT_SAVED (P0002), a caller without skipper rights (42501).
CREATE OR REPLACE FUNCTION public.crew_invite(p_cruises_id text, p_email text, p_name text) RETURNS jsonb
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    invited_address text := lower(btrim(coalesce(p_email, '')));
    invitee uuid;
    cruise_name text;
    invitation public."crewInvitations";
BEGIN
    IF auth.uid() IS NULL THEN
        RAISE EXCEPTION 'not signed in' USING ERRCODE = '42501';
    END IF;
    IF invited_address !~ '^[^@[:space:]]+@[^@[:space:]]+\.[^@[:space:]]+$' THEN
        RAISE EXCEPTION 'EMAIL_INVALID' USING ERRCODE = '22023';
    END IF;
    SELECT name INTO cruise_name FROM public."cruisesData" WHERE id = p_cruises_id FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'CRUISE_NOT_SAVED' USING ERRCODE = 'P0002';
    END IF;
    IF NOT public.is_cruise_skipper(p_cruises_id) THEN
        RAISE EXCEPTION 'only skippers invite to cruise %', p_cruises_id USING ERRCODE = '42501';
    END IF;

    SELECT a.id INTO invitee
    FROM auth.users AS a
    WHERE lower(a.email) = invited_address
      AND a.email_confirmed_at IS NOT NULL
      AND a.deleted_at IS NULL
      AND EXISTS (SELECT 1 FROM public."userData" AS u WHERE u.id = a.id)
    ORDER BY a.created_at
    LIMIT 1;
    IF FOUND THEN
        PERFORM public.cruise_crew_add(p_cruises_id, invitee, p_name);
        RETURN jsonb_build_object(
            'status', 'registered',
            'user', (SELECT jsonb_build_object('id', u.id, 'name', u.name, 'email', invited_address,
                                               'language', u.language, 'photoUrl', u."photoUrl",
                                               'imageUint8ListString', u."imageUint8ListString")
                     FROM public."userData" AS u WHERE u.id = invitee));
    END IF;

    UPDATE public."crewInvitations"
    SET name = coalesce(nullif(btrim(p_name), ''), name), "expiresAt" = now() + interval '30 days',
        "invitedByUserId" = auth.uid()
    WHERE "cruisesId" = p_cruises_id AND email = invited_address AND status = 'pending'
    RETURNING * INTO invitation;
    IF NOT FOUND THEN
        INSERT INTO public."crewInvitations" ("cruisesId", email, name, "invitedByUserId")
        VALUES (p_cruises_id, invited_address, coalesce(btrim(p_name), ''), auth.uid())
        RETURNING * INTO invitation;
    END IF;
    RETURN jsonb_build_object('status', 'invited', 'invitation', to_jsonb(invitation),
                              'mail', jsonb_build_object('cruiseName', cruise_name,
                                                         'inviterName', (SELECT u.name FROM public."userData" AS u
                                                                         WHERE u.id = auth.uid())));
END
$$;

REVOKE ALL ON FUNCTION public.crew_invite(text, text, text) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.crew_invite(text, text, text) TO service_role;
