-- The support console's side of the backend: access requests and answers, a cruise shared from a support
-- conversation, the user and cruise overviews, deleting users and cruises, excluding users from broadcasts,
-- the broadcast itself, and the version policies kept by the support accounts.
--
-- Who may do what:
-- * Only a support account (public.is_supporter) asks for access, loads the overviews, deletes a user or a
--   cruise, excludes a user and sends a broadcast; everybody else gets 42501 before anything is read.
-- * support_access_respond: only the grant's "creatorUserId" answers ('GRANT_NOT_FOUND' for anybody else and
--   for an unknown grant), and only while the grant is pending ('GRANT_NOT_PENDING').
-- * support_access_grant: the cruise's creator or a co-skipper shares the cruise with one support account.
-- * Access lasts 24 or 168 hours, counted from the server's clock; "p_date_time" (the caller's local time) is
--   only the date text of the notification the procedure writes.
-- * A support account and the caller themself cannot be deleted ('USER_PROTECTED').
-- * Whether a user is excluded from broadcasts lies in a table that no client reads or writes; the user
--   overview reports it to support accounts.
-- * "appVersionPolicy" is written by support accounts only; who wrote a row and when is set by the server.
-- * An active grant lets its supporter read, besides what 0014 opened, the cruise's packing list, its planned
--   routes and the stored files of its pictures, logbook, documents, ship and ship's cash receipts. Reading is
--   all: no rule that writes names the grant.
-- * Notifications that only these procedures produce cannot be written by any client, not even for oneself.

-- ---------------------------------------------------------------------------------------------- tables

-- Users left out of broadcasts and mailing lists; read and written only by the procedures below.
CREATE TABLE IF NOT EXISTS public."supportExcludedUsers" (
    id uuid PRIMARY KEY REFERENCES auth.users (id) ON DELETE CASCADE,
    "excludedByUserId" uuid,
    "excludedAt" timestamptz NOT NULL DEFAULT now()
);

ALTER TABLE public."supportExcludedUsers" ENABLE ROW LEVEL SECURITY;
REVOKE ALL ON public."supportExcludedUsers" FROM PUBLIC, anon, authenticated;
GRANT ALL ON public."supportExcludedUsers" TO service_role;

ALTER TABLE public."appVersionPolicy" ADD COLUMN IF NOT EXISTS "updatedAt" timestamptz;
ALTER TABLE public."appVersionPolicy" ADD COLUMN IF NOT EXISTS "updatedByUserId" uuid;

-- ---------------------------------------------------------------------------------------------- helpers

-- A notification's date text as the application writes it ("dd.MM.yyyy HH:mm:ss"); anything else is refused,
-- so that no recipient's list holds a date it cannot read.
CREATE OR REPLACE FUNCTION public.support_notification_date_text(p_date_time text) RETURNS text
    LANGUAGE plpgsql
    IMMUTABLE
    SET search_path = ''
AS $$
BEGIN
    IF p_date_time IS NULL OR p_date_time !~ '^[0-9]{2}\.[0-9]{2}\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$' THEN
        RAISE EXCEPTION 'the date text is not of the form dd.MM.yyyy HH:mm:ss' USING ERRCODE = '22007';
    END IF;
    RETURN p_date_time;
END
$$;

-- The caller's name as notifications show it.
CREATE OR REPLACE FUNCTION public.support_caller_name() RETURNS text
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT coalesce((SELECT u.name FROM public."userData" AS u WHERE u.id = auth.uid()), '')
$$;

-- A time as the answer notification carries it: UTC, ISO-8601 with milliseconds.
CREATE OR REPLACE FUNCTION public.support_iso_time(p_time timestamptz) RETURNS text
    LANGUAGE sql
    IMMUTABLE
    SET search_path = ''
AS $$
    SELECT to_char(p_time AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')
$$;

-- The supporter may read a stored file of a cruise they hold an active grant for: its gallery (never a
-- diary's pictures), its logbook pictures and recordings, its documents, its ship's document and its
-- ship's cash receipts. Files not recorded for a cruise give nothing.
CREATE OR REPLACE FUNCTION public.may_support_read_file(p_bucket text, p_name text) RETURNS boolean
    LANGUAGE plpgsql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    folder text := (storage.foldername(p_name))[1];
BEGIN
    IF auth.uid() IS NULL THEN
        RETURN false;
    END IF;
    IF p_bucket = 'cruisesPictures' THEN
        IF public.diary_held_file_writer(p_bucket, p_name) IS NOT NULL
           OR public.diary_folder_writer(folder) IS NOT NULL THEN
            RETURN false;
        END IF;
        RETURN public.has_active_support_grant(folder);
    ELSIF p_bucket IN ('logbookPictures', 'logbookAudio') THEN
        RETURN coalesce((SELECT public.has_active_support_grant(f."cruisesId")
                         FROM public."logbookFolderCruises" AS f WHERE f."folderId" = folder), false);
    ELSIF p_bucket = 'cruisesDataDocuments' THEN
        RETURN EXISTS (SELECT 1 FROM public."documentFileOwners" AS f
                       WHERE f."bucketId" = p_bucket AND f."objectName" = p_name
                         AND public.has_active_support_grant(f."cruisesId"));
    ELSIF p_bucket = 'shipDataPDF' THEN
        RETURN EXISTS (SELECT 1 FROM public."documentFileOwners" AS f
                       JOIN public."cruisesData" AS c ON c."shipDataId" = f."shipDataId"
                       WHERE f."bucketId" = p_bucket AND f."objectName" = p_name
                         AND public.has_active_support_grant(c.id));
    ELSIF p_bucket = 'shipsCashDocuments' THEN
        RETURN EXISTS (SELECT 1 FROM public."shipsCashDocumentFiles" AS f
                       JOIN public."shipsCashData" AS k ON k.id = f."shipsCashId"
                       WHERE f."objectName" = p_name AND public.has_active_support_grant(k."cruisesId"));
    END IF;
    RETURN false;
END
$$;

REVOKE ALL ON FUNCTION public.support_notification_date_text(text), public.support_caller_name(),
    public.support_iso_time(timestamptz)
    FROM PUBLIC, anon, authenticated;
REVOKE ALL ON FUNCTION public.may_support_read_file(text, text) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.may_support_read_file(text, text) TO authenticated, service_role;

-- Redefined from 0008: the kinds that only the backend's procedures produce are refused to every client, also
-- for the writer themself (a made-up access request or broadcast in one's own list).
CREATE OR REPLACE FUNCTION public.notification_writable(p_user_id uuid, p_shared_user_id text,
                                                        p_notification_class text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL
       AND p_notification_class NOT IN ('supportBroadcast', 'supportAccessRequest', 'supportAccessResponse',
                                        'crewInvitationAccepted')
       AND (p_user_id = auth.uid()
            OR (p_shared_user_id = auth.uid()::text
                AND (public.shares_cruise_with(p_user_id) OR public.is_supporter()
                     OR public.is_support_account(p_user_id::text))))
$$;

-- ---------------------------------------------------------------------------------------------- access grants

-- A supporter asks the cruise's creator for access, with a reason. An older request of the same supporter
-- for the cruise that is still pending is replaced (revoked), so that the creator answers one. The creator
-- gets a 'supportAccessRequest' notification naming the new grant. Returns the grant's id.
CREATE OR REPLACE FUNCTION public.support_access_request(p_cruise_id text, p_reason text, p_date_time text)
    RETURNS text
    LANGUAGE plpgsql
    VOLATILE
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    caller uuid := auth.uid();
    cruise record;
    date_text text;
    grant_id text := gen_random_uuid()::text;
    caller_name text;
BEGIN
    IF NOT public.is_supporter() THEN
        RAISE EXCEPTION 'only support accounts ask for access' USING ERRCODE = '42501';
    END IF;
    date_text := public.support_notification_date_text(p_date_time);
    IF p_reason IS NULL OR btrim(p_reason) = '' THEN
        RAISE EXCEPTION 'a request needs a reason' USING ERRCODE = '22023';
    END IF;
    SELECT c.id, c.name, c."creatorId" INTO cruise FROM public."cruisesData" AS c WHERE c.id = p_cruise_id;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'CRUISE_NOT_FOUND' USING ERRCODE = 'P0002';
    END IF;
    caller_name := public.support_caller_name();

    UPDATE public."supportAccessGrants" AS g
    SET status = 'revoked', "respondedAt" = now()
    WHERE g."cruisesId" = cruise.id AND g."supportUserId" = caller AND g.status = 'pending';

    INSERT INTO public."supportAccessGrants" (id, "cruisesId", "cruiseName", "supportUserId", "supportUserName",
                                              "creatorUserId", status, reason, "requestedAt")
    VALUES (grant_id, cruise.id, cruise.name, caller, caller_name, cruise."creatorId", 'pending', p_reason, now());

    INSERT INTO public.notifications (id, "userId", "sharedUserId", "sharedUserName", "sharedDataId",
                                      "notificationClass", "messageTitle", "messageText", "notificationDateTime")
    VALUES (gen_random_uuid()::text, cruise."creatorId", caller::text, caller_name, grant_id,
            'supportAccessRequest', cruise.name, p_reason, date_text);
    RETURN grant_id;
END
$$;

-- The grant's creator answers a pending request: granted for `p_hours` (24 or 168) from now by the server's
-- clock, or denied (`p_hours` is then not looked at). Granting replaces the supporter's other open grants
-- for the cruise. The supporter gets a 'supportAccessResponse' notification: "granted|<expiry in UTC>" or
-- "denied".
CREATE OR REPLACE FUNCTION public.support_access_respond(p_grant_id text, p_granted boolean, p_hours integer,
                                                         p_date_time text)
    RETURNS void
    LANGUAGE plpgsql
    VOLATILE
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    caller uuid := auth.uid();
    answered public."supportAccessGrants";
    date_text text;
    expires timestamptz;
BEGIN
    IF caller IS NULL THEN
        RAISE EXCEPTION 'not signed in' USING ERRCODE = '42501';
    END IF;
    SELECT * INTO answered FROM public."supportAccessGrants" AS g
    WHERE g.id = p_grant_id AND g."creatorUserId" = caller
    FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'GRANT_NOT_FOUND' USING ERRCODE = '42501';
    END IF;
    IF answered.status <> 'pending' THEN
        RAISE EXCEPTION 'GRANT_NOT_PENDING' USING ERRCODE = '55000';
    END IF;
    IF p_granted IS NULL THEN
        RAISE EXCEPTION 'the answer is missing' USING ERRCODE = '22023';
    END IF;
    date_text := public.support_notification_date_text(p_date_time);

    IF p_granted THEN
        IF p_hours IS NULL OR p_hours NOT IN (24, 168) THEN
            RAISE EXCEPTION 'access lasts 24 or 168 hours, not %', p_hours USING ERRCODE = '22023';
        END IF;
        expires := now() + make_interval(hours => p_hours);
        UPDATE public."supportAccessGrants" AS g
        SET status = 'revoked', "respondedAt" = now()
        WHERE g."cruisesId" = answered."cruisesId" AND g."supportUserId" = answered."supportUserId"
          AND g.id <> answered.id
          AND (g.status = 'pending' OR (g.status = 'granted' AND g."expiresAt" > now()));
        UPDATE public."supportAccessGrants" AS g
        SET status = 'granted', "respondedAt" = now(), "expiresAt" = expires
        WHERE g.id = answered.id;
    ELSE
        UPDATE public."supportAccessGrants" AS g
        SET status = 'denied', "respondedAt" = now(), "expiresAt" = NULL
        WHERE g.id = answered.id;
    END IF;

    INSERT INTO public.notifications (id, "userId", "sharedUserId", "sharedUserName", "sharedDataId",
                                      "notificationClass", "messageTitle", "messageText", "notificationDateTime")
    VALUES (gen_random_uuid()::text, answered."supportUserId", caller::text, public.support_caller_name(),
            answered.id, 'supportAccessResponse', answered."cruiseName",
            CASE WHEN p_granted THEN 'granted|' || public.support_iso_time(expires) ELSE 'denied' END, date_text);
END
$$;

-- The cruise's creator or a co-skipper shares the cruise with one support account (not themself) for
-- `p_hours` (24 or 168) from now by the server's clock. The grant is the creator's to revoke, like every
-- grant of the cruise; the supporter's other open grants for it are replaced. The supporter gets a
-- 'supportAccessResponse' notification "granted|<expiry in UTC>". Returns the grant's id.
CREATE OR REPLACE FUNCTION public.support_access_grant(p_cruise_id text, p_support_user_id text, p_hours integer,
                                                       p_date_time text)
    RETURNS text
    LANGUAGE plpgsql
    VOLATILE
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    caller uuid := auth.uid();
    cruise record;
    supporter uuid;
    date_text text;
    expires timestamptz;
    grant_id text := gen_random_uuid()::text;
BEGIN
    IF caller IS NULL THEN
        RAISE EXCEPTION 'not signed in' USING ERRCODE = '42501';
    END IF;
    IF NOT public.is_cruise_skipper(p_cruise_id) THEN
        RAISE EXCEPTION 'only the skippers share cruise %', p_cruise_id USING ERRCODE = '42501';
    END IF;
    SELECT s.id INTO supporter FROM public."supportUsers" AS s WHERE s.id::text = p_support_user_id;
    IF NOT FOUND OR supporter = caller THEN
        RAISE EXCEPTION 'access is shared only with another support account' USING ERRCODE = '42501';
    END IF;
    IF p_hours IS NULL OR p_hours NOT IN (24, 168) THEN
        RAISE EXCEPTION 'access lasts 24 or 168 hours, not %', p_hours USING ERRCODE = '22023';
    END IF;
    date_text := public.support_notification_date_text(p_date_time);
    SELECT c.id, c.name, c."creatorId" INTO cruise FROM public."cruisesData" AS c WHERE c.id = p_cruise_id
    FOR UPDATE;
    expires := now() + make_interval(hours => p_hours);

    UPDATE public."supportAccessGrants" AS g
    SET status = 'revoked', "respondedAt" = now()
    WHERE g."cruisesId" = cruise.id AND g."supportUserId" = supporter
      AND (g.status = 'pending' OR (g.status = 'granted' AND g."expiresAt" > now()));

    INSERT INTO public."supportAccessGrants" (id, "cruisesId", "cruiseName", "supportUserId", "supportUserName",
                                              "creatorUserId", status, "requestedAt", "respondedAt", "expiresAt")
    SELECT grant_id, cruise.id, cruise.name, supporter, coalesce(u.name, ''), cruise."creatorId", 'granted', now(),
           now(), expires
    FROM (SELECT 1) AS one
    LEFT JOIN public."userData" AS u ON u.id = supporter;

    INSERT INTO public.notifications (id, "userId", "sharedUserId", "sharedUserName", "sharedDataId",
                                      "notificationClass", "messageTitle", "messageText", "notificationDateTime")
    VALUES (gen_random_uuid()::text, supporter, caller::text, public.support_caller_name(), grant_id,
            'supportAccessResponse', cruise.name, 'granted|' || public.support_iso_time(expires), date_text);
    RETURN grant_id;
END
$$;

REVOKE ALL ON FUNCTION public.support_access_request(text, text, text),
    public.support_access_respond(text, boolean, integer, text),
    public.support_access_grant(text, text, integer, text)
    FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.support_access_request(text, text, text),
    public.support_access_respond(text, boolean, integer, text),
    public.support_access_grant(text, text, integer, text)
    TO authenticated, service_role;

-- ---------------------------------------------------------------------------------------------- overviews

-- Every user of the system, by name: the account's dates, the installation last used and the exclusion.
CREATE OR REPLACE FUNCTION public.support_load_users() RETURNS jsonb
    LANGUAGE plpgsql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF NOT public.is_supporter() THEN
        RAISE EXCEPTION 'only support accounts list users' USING ERRCODE = '42501';
    END IF;
    RETURN coalesce((
        SELECT jsonb_agg(jsonb_build_object(
                   'id', a.id::text,
                   'name', coalesce(u.name, ''),
                   'email', coalesce(a.email, u.email, ''),
                   'createdAt', public.support_iso_time(a.created_at),
                   'lastSignInAt', public.support_iso_time(coalesce(a.last_sign_in_at, u."lastLoggedIn")),
                   'lastAppVersion', coalesce(u."lastAppVersion", ''),
                   'lastAppBrand', coalesce(u."lastAppBrand", ''),
                   'lastAppPlatform', coalesce(u."lastAppPlatform", ''),
                   'supportExcluded', x.id IS NOT NULL)
               ORDER BY lower(coalesce(u.name, '')), a.id)
        FROM auth.users AS a
        LEFT JOIN public."userData" AS u ON u.id = a.id
        LEFT JOIN public."supportExcludedUsers" AS x ON x.id = a.id), '[]'::jsonb);
END
$$;

-- Every cruise of the system, newest start first, with its creator's name and e-mail.
CREATE OR REPLACE FUNCTION public.support_load_cruises() RETURNS jsonb
    LANGUAGE plpgsql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF NOT public.is_supporter() THEN
        RAISE EXCEPTION 'only support accounts list cruises' USING ERRCODE = '42501';
    END IF;
    RETURN coalesce((
        SELECT jsonb_agg(jsonb_build_object(
                   'id', c.id,
                   'name', c.name,
                   'creatorName', coalesce(u.name, ''),
                   'creatorEmail', coalesce(a.email, u.email, ''),
                   'startDateTime', public.support_iso_time(c."cruisesStartDateTime"),
                   'endDateTime', public.support_iso_time(c."cruisesEndDateTime"))
               ORDER BY c."cruisesStartDateTime" DESC NULLS LAST, c.id)
        FROM public."cruisesData" AS c
        LEFT JOIN public."userData" AS u ON u.id = c."creatorId"
        LEFT JOIN auth.users AS a ON a.id = c."creatorId"), '[]'::jsonb);
END
$$;

-- ---------------------------------------------------------------------------------------------- user actions

-- Deletes the cruises of these ids with everything under them, and the picture rows filed under their ids.
CREATE OR REPLACE FUNCTION public.support_remove_cruises(p_cruise_ids text[]) RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    DELETE FROM public."picturesData" WHERE "storageId" = ANY (p_cruise_ids);
    DELETE FROM public."cruisesData" WHERE id = ANY (p_cruise_ids);
END
$$;

REVOKE ALL ON FUNCTION public.support_remove_cruises(text[]) FROM PUBLIC, anon, authenticated, service_role;

-- Deletes a user's account with everything that hangs on it, and the cruises the user created (with their
-- picture rows). Support accounts and the caller are protected. An unknown user is nothing to delete.
CREATE OR REPLACE FUNCTION public.support_delete_user(p_user_id uuid) RETURNS void
    LANGUAGE plpgsql
    VOLATILE
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF NOT public.is_supporter() THEN
        RAISE EXCEPTION 'only support accounts delete users' USING ERRCODE = '42501';
    END IF;
    IF p_user_id IS NULL THEN
        RAISE EXCEPTION 'no user given' USING ERRCODE = '22023';
    END IF;
    IF p_user_id = auth.uid() OR EXISTS (SELECT 1 FROM public."supportUsers" WHERE id = p_user_id) THEN
        RAISE EXCEPTION 'USER_PROTECTED' USING ERRCODE = '42501';
    END IF;
    PERFORM public.support_remove_cruises(
        ARRAY(SELECT c.id FROM public."cruisesData" AS c WHERE c."creatorId" = p_user_id));
    DELETE FROM auth.users WHERE id = p_user_id;
END
$$;

-- Excludes the user from broadcasts and mailing lists, or includes them again.
CREATE OR REPLACE FUNCTION public.support_set_user_excluded(p_user_id uuid, p_excluded boolean) RETURNS void
    LANGUAGE plpgsql
    VOLATILE
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF NOT public.is_supporter() THEN
        RAISE EXCEPTION 'only support accounts exclude users' USING ERRCODE = '42501';
    END IF;
    IF p_excluded IS NULL THEN
        RAISE EXCEPTION 'the exclusion is missing' USING ERRCODE = '22023';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM auth.users WHERE id = p_user_id) THEN
        RAISE EXCEPTION 'USER_NOT_FOUND' USING ERRCODE = 'P0002';
    END IF;
    IF p_excluded THEN
        INSERT INTO public."supportExcludedUsers" (id, "excludedByUserId") VALUES (p_user_id, auth.uid())
        ON CONFLICT (id) DO NOTHING;
    ELSE
        DELETE FROM public."supportExcludedUsers" WHERE id = p_user_id;
    END IF;
END
$$;

-- Deletes a cruise with everything under it, its picture rows included. A cruise that is not stored is
-- nothing to delete.
CREATE OR REPLACE FUNCTION public.support_delete_cruise(p_cruise_id text) RETURNS void
    LANGUAGE plpgsql
    VOLATILE
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF NOT public.is_supporter() THEN
        RAISE EXCEPTION 'only support accounts delete other users'' cruises' USING ERRCODE = '42501';
    END IF;
    PERFORM public.support_remove_cruises(ARRAY[p_cruise_id]);
END
$$;

-- One 'supportBroadcast' notification for every user who is not excluded; returns how many were written.
CREATE OR REPLACE FUNCTION public.support_broadcast_notification(p_title text, p_text text, p_date_time text)
    RETURNS integer
    LANGUAGE plpgsql
    VOLATILE
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    caller uuid := auth.uid();
    date_text text;
    sent integer;
BEGIN
    IF NOT public.is_supporter() THEN
        RAISE EXCEPTION 'only support accounts send broadcasts' USING ERRCODE = '42501';
    END IF;
    IF p_title IS NULL OR btrim(p_title) = '' OR p_text IS NULL OR btrim(p_text) = '' THEN
        RAISE EXCEPTION 'a broadcast needs a title and a text' USING ERRCODE = '22023';
    END IF;
    date_text := public.support_notification_date_text(p_date_time);
    INSERT INTO public.notifications (id, "userId", "sharedUserId", "sharedUserName", "notificationClass",
                                      "messageTitle", "messageText", "notificationDateTime")
    SELECT gen_random_uuid()::text, a.id, caller::text, public.support_caller_name(), 'supportBroadcast', p_title,
           p_text, date_text
    FROM auth.users AS a
    WHERE NOT EXISTS (SELECT 1 FROM public."supportExcludedUsers" AS x WHERE x.id = a.id);
    GET DIAGNOSTICS sent = ROW_COUNT;
    RETURN sent;
END
$$;

REVOKE ALL ON FUNCTION public.support_load_users(), public.support_load_cruises(),
    public.support_delete_user(uuid), public.support_set_user_excluded(uuid, boolean),
    public.support_delete_cruise(text), public.support_broadcast_notification(text, text, text)
    FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.support_load_users(), public.support_load_cruises(),
    public.support_delete_user(uuid), public.support_set_user_excluded(uuid, boolean),
    public.support_delete_cruise(text), public.support_broadcast_notification(text, text, text)
    TO authenticated, service_role;

-- ---------------------------------------------------------------------------------------------- version policy

-- Who changed a policy and when is the server's to say, whatever the client sent.
CREATE OR REPLACE FUNCTION public.app_version_policy_stamp() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
BEGIN
    NEW."updatedAt" := now();
    NEW."updatedByUserId" := auth.uid();
    RETURN NEW;
END
$$;

REVOKE ALL ON FUNCTION public.app_version_policy_stamp() FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS "appVersionPolicy_stamp" ON public."appVersionPolicy";
CREATE TRIGGER "appVersionPolicy_stamp" BEFORE INSERT OR UPDATE ON public."appVersionPolicy"
    FOR EACH ROW EXECUTE FUNCTION public.app_version_policy_stamp();

GRANT INSERT (brand, "minVersion", "recommendedVersion", "appStoreId", "updatedAt", "updatedByUserId"),
    UPDATE (brand, "minVersion", "recommendedVersion", "appStoreId", "updatedAt", "updatedByUserId")
    ON public."appVersionPolicy" TO authenticated;

DROP POLICY IF EXISTS "appVersionPolicy supporters add" ON public."appVersionPolicy";
CREATE POLICY "appVersionPolicy supporters add" ON public."appVersionPolicy"
    FOR INSERT TO authenticated
    WITH CHECK (public.is_supporter());

DROP POLICY IF EXISTS "appVersionPolicy supporters change" ON public."appVersionPolicy";
CREATE POLICY "appVersionPolicy supporters change" ON public."appVersionPolicy"
    FOR UPDATE TO authenticated
    USING (public.is_supporter())
    WITH CHECK (public.is_supporter());

-- ---------------------------------------------------------------------------------------------- read rules

-- Each rule below adds reading only; the rules that insert, change and delete are untouched.

DROP POLICY IF EXISTS "packingListData support reads" ON public."packingListData";
CREATE POLICY "packingListData support reads" ON public."packingListData"
    FOR SELECT TO authenticated
    USING (public.has_active_support_grant("cruisesId"));

DROP POLICY IF EXISTS "packingListEntriesData support reads" ON public."packingListEntriesData";
CREATE POLICY "packingListEntriesData support reads" ON public."packingListEntriesData"
    FOR SELECT TO authenticated
    USING (EXISTS (SELECT 1 FROM public."packingListData" AS l
                   WHERE l.id = "packingListEntriesData"."packingListId"
                     AND public.has_active_support_grant(l."cruisesId")));

DROP POLICY IF EXISTS "plannedRoute support reads" ON public."plannedRoute";
CREATE POLICY "plannedRoute support reads" ON public."plannedRoute"
    FOR SELECT TO authenticated
    USING (public.has_active_support_grant("cruisesId"));

DROP POLICY IF EXISTS "plannedRoutePoint support reads" ON public."plannedRoutePoint";
CREATE POLICY "plannedRoutePoint support reads" ON public."plannedRoutePoint"
    FOR SELECT TO authenticated
    USING (EXISTS (SELECT 1 FROM public."plannedRoute" AS r
                   WHERE r.id = "plannedRoutePoint"."plannedRouteId"
                     AND public.has_active_support_grant(r."cruisesId")));

DROP POLICY IF EXISTS "cruise files support reads" ON storage.objects;
CREATE POLICY "cruise files support reads" ON storage.objects
    FOR SELECT TO authenticated
    USING (bucket_id IN ('cruisesPictures', 'logbookPictures', 'logbookAudio', 'cruisesDataDocuments', 'shipDataPDF',
                         'shipsCashDocuments')
           AND public.may_support_read_file(bucket_id, name));
