-- The logbook and the trip diary: one logbook entry per cruise day with its events and radio messages, each
-- crew member's own diary entries of a cruise, and the three private buckets of their files (entry and event
-- pictures, audio notes, the cruise's picture gallery, from which the diary takes its pictures).
--
-- Who may do what:
-- * The crew of a cruise (public.is_cruise_member: creator, co-skippers, crew members) reads, writes and
--   deletes the cruise's logbook entries: the logbook is kept by the whole crew.
-- * A diary belongs to its writer: a crew member reads and writes only their own entries of a cruise, and
--   replaces them as a whole through replace_diary_entries (one transaction: a failed insert leaves the old
--   entries). A skipper removes a crew member's entries when the member leaves the crew
--   (delete_diary_entries_for_user), without reading them.
-- * Pictures of a logbook entry are filed under the entry's id, pictures of an event under the event's id,
--   audio notes under the entry's id; the crew of the entry's cruise reads them. Event ids live inside the
--   entry's "specialEvents" text, so a trigger keeps an index of them (public."logbookSpecialEventIds").
-- * Files: an upload always belongs to its uploader. Logbook pictures and audio are uploaded before their
--   entry is saved (an event's pictures while its dialog is open), so any signed-in user may upload them; the
--   crew of the cruise the folder belongs to reads and removes them, the uploader always. The cruise gallery
--   (folder = the cruise's id) is uploaded to and read by the cruise's crew; a file is removed by its uploader
--   or a skipper.

-- ---------------------------------------------------------------------------------------------- tables

CREATE TABLE IF NOT EXISTS public."logbookData" (
    id text PRIMARY KEY,
    "cruisesId" text NOT NULL REFERENCES public."cruisesData" (id) ON DELETE CASCADE,
    "logbookDateTime" timestamptz NOT NULL,
    "logbookEndDateTime" timestamptz,
    name text NOT NULL DEFAULT '',
    description text NOT NULL DEFAULT '',
    remarks text NOT NULL DEFAULT '',
    latitude double precision NOT NULL DEFAULT 0,
    longitude double precision NOT NULL DEFAULT 0,
    "nauticalCourse" double precision NOT NULL DEFAULT 0,
    speed double precision NOT NULL DEFAULT 0,
    "distanceTravelled" double precision NOT NULL DEFAULT 0,
    "distanceManual" boolean NOT NULL DEFAULT false,
    -- Engine hours of the day, decimal.
    "machineRunningTime" double precision NOT NULL DEFAULT 0,
    "sailConfiguration" text NOT NULL DEFAULT '',
    "fuelInPercent" double precision NOT NULL DEFAULT 0,
    "batterySoC" double precision NOT NULL DEFAULT 0,
    "engineHours" double precision NOT NULL DEFAULT 0,
    "generatorHours" double precision NOT NULL DEFAULT 0,
    checks text NOT NULL DEFAULT '',
    maintenance text NOT NULL DEFAULT '',
    "guardRythm" text NOT NULL DEFAULT '',
    "securityBriefings" text NOT NULL DEFAULT '',
    -- JSON texts of the entry's events and radio messages, as the application writes them.
    "specialEvents" text,
    "radioMessages" text,
    "routePolylinesJson" text,
    -- JSON text of the array of the ids of the entry's pictures (rows of "picturesData").
    "picturesDataList" text,
    -- File name of the audio note in the bucket logbookAudio, folder = the entry's id.
    "audioName" text NOT NULL DEFAULT '',
    "audioDurationMs" bigint NOT NULL DEFAULT 0,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now()
);

-- The day lookup and the automatic entry ask for a cruise's entries between two times.
CREATE INDEX IF NOT EXISTS "logbookData_cruise_day_idx" ON public."logbookData" ("cruisesId", "logbookDateTime");

-- Which entry holds an event: kept by the trigger below from "specialEvents", read only by the rules.
CREATE TABLE IF NOT EXISTS public."logbookSpecialEventIds" (
    "eventId" text NOT NULL,
    "logbookId" text NOT NULL REFERENCES public."logbookData" (id) ON DELETE CASCADE,
    PRIMARY KEY ("eventId", "logbookId")
);

CREATE INDEX IF NOT EXISTS "logbookSpecialEventIds_logbook_idx" ON public."logbookSpecialEventIds" ("logbookId");

CREATE TABLE IF NOT EXISTS public."diaryEntriesData" (
    id text PRIMARY KEY,
    "cruisesId" text NOT NULL REFERENCES public."cruisesData" (id) ON DELETE CASCADE,
    -- The writer.
    "userId" uuid NOT NULL,
    "entryDate" timestamptz,
    title text NOT NULL DEFAULT '',
    text text NOT NULL DEFAULT '',
    "placeName" text NOT NULL DEFAULT '',
    latitude double precision NOT NULL DEFAULT 0,
    longitude double precision NOT NULL DEFAULT 0,
    "temperatureC" double precision,
    "windSpeedKnots" double precision,
    "windGustKnots" double precision,
    "windDirectionDegrees" double precision,
    "conditionCode" text,
    "milesOfDay" double precision NOT NULL DEFAULT 0,
    -- Ids of pictures of the cruise's gallery, joined by ",".
    "pictureIds" text NOT NULL DEFAULT '',
    -- The entry's index in the list of the last save; the screens order by "entryDate".
    position integer NOT NULL DEFAULT 0,
    created_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "diaryEntriesData_cruise_user_idx" ON public."diaryEntriesData" ("cruisesId", "userId");

-- ---------------------------------------------------------------------------------------------- triggers

DROP TRIGGER IF EXISTS "logbookData touch updated_at" ON public."logbookData";
CREATE TRIGGER "logbookData touch updated_at"
    BEFORE UPDATE ON public."logbookData"
    FOR EACH ROW EXECUTE FUNCTION public.touch_updated_at();

-- The ids of the events in an entry's "specialEvents" text. A text that is not a JSON array of objects gives
-- none, so a broken text never stops the entry's save.
CREATE OR REPLACE FUNCTION public.logbook_event_ids(p_special_events text) RETURNS text[]
    LANGUAGE plpgsql
    IMMUTABLE
    SET search_path = ''
AS $$
DECLARE
    ids text[];
BEGIN
    IF p_special_events IS NULL OR btrim(p_special_events) = '' THEN
        RETURN '{}';
    END IF;
    SELECT coalesce(array_agg(DISTINCT e ->> 'id') FILTER (WHERE coalesce(e ->> 'id', '') <> ''), '{}')
    INTO ids
    FROM jsonb_array_elements(p_special_events::jsonb) AS e
    WHERE jsonb_typeof(e) = 'object';
    RETURN ids;
EXCEPTION
    WHEN others THEN
        RETURN '{}';
END
$$;

CREATE OR REPLACE FUNCTION public.logbook_index_events() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    DELETE FROM public."logbookSpecialEventIds" WHERE "logbookId" = NEW.id;
    INSERT INTO public."logbookSpecialEventIds" ("eventId", "logbookId")
    SELECT event_id, NEW.id FROM unnest(public.logbook_event_ids(NEW."specialEvents")) AS event_id;
    RETURN NULL;
END
$$;

REVOKE ALL ON FUNCTION public.logbook_index_events() FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS "logbookData index events" ON public."logbookData";
CREATE TRIGGER "logbookData index events"
    AFTER INSERT OR UPDATE OF "specialEvents" ON public."logbookData"
    FOR EACH ROW EXECUTE FUNCTION public.logbook_index_events();

-- ---------------------------------------------------------------------------------------------- who is who

-- The cruise of a logbook folder: the folder is an entry's id (its pictures and audio) or the id of one of
-- its events (the event's pictures). Null for anything else.
CREATE OR REPLACE FUNCTION public.logbook_folder_cruise_id(p_folder text) RETURNS text
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT coalesce(
        (SELECT l."cruisesId" FROM public."logbookData" AS l WHERE l.id = p_folder),
        (SELECT l."cruisesId" FROM public."logbookSpecialEventIds" AS e
         JOIN public."logbookData" AS l ON l.id = e."logbookId"
         WHERE e."eventId" = p_folder
         LIMIT 1))
$$;

-- The cruise of a diary entry; null when there is none.
CREATE OR REPLACE FUNCTION public.diary_entry_cruise_id(p_entry_id text) RETURNS text
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT "cruisesId" FROM public."diaryEntriesData" WHERE id = p_entry_id
$$;

-- Pictures are read where their owner record is: a cruise's, a logbook entry's, a logbook event's and a diary
-- entry's by the cruise's crew, a harbour's by everybody signed in.
CREATE OR REPLACE FUNCTION public.may_read_pictures_of(p_storage_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL
       AND (public.is_cruise_member(p_storage_id)
            OR EXISTS (SELECT 1 FROM public."maritimeLocationData" WHERE id = p_storage_id)
            OR coalesce(public.is_cruise_member(public.logbook_folder_cruise_id(p_storage_id)), false)
            OR coalesce(public.is_cruise_member(public.diary_entry_cruise_id(p_storage_id)), false))
$$;

-- Picture rows are removed by the user who added them, by a skipper of the cruise they belong to, and, for
-- the pictures of a logbook entry or event, by the cruise's crew (who delete logbook entries).
CREATE OR REPLACE FUNCTION public.may_remove_pictures_of(p_storage_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL
       AND (public.is_cruise_skipper(p_storage_id)
            OR coalesce(public.is_cruise_member(public.logbook_folder_cruise_id(p_storage_id)), false))
$$;

REVOKE ALL ON FUNCTION public.logbook_folder_cruise_id(text), public.diary_entry_cruise_id(text),
    public.may_remove_pictures_of(text)
    FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.logbook_folder_cruise_id(text), public.diary_entry_cruise_id(text),
    public.may_remove_pictures_of(text)
    TO authenticated, service_role;

-- ---------------------------------------------------------------------------------------------- row rules

ALTER TABLE public."logbookData" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."logbookSpecialEventIds" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."diaryEntriesData" ENABLE ROW LEVEL SECURITY;

REVOKE ALL ON public."logbookData", public."logbookSpecialEventIds", public."diaryEntriesData"
    FROM PUBLIC, anon, authenticated;
GRANT ALL ON public."logbookData", public."logbookSpecialEventIds", public."diaryEntriesData" TO service_role;

-- Logbook entries: the cruise's crew, for every operation; an entry never moves to a cruise the caller is not
-- in. Clients write the 29 columns of an entry (the key included, which an upsert sets), never the stamps.
GRANT SELECT, DELETE ON public."logbookData" TO authenticated;
GRANT INSERT (id, "cruisesId", "logbookDateTime", "logbookEndDateTime", name, description, remarks, latitude,
              longitude, "nauticalCourse", speed, "distanceTravelled", "distanceManual", "machineRunningTime",
              "sailConfiguration", "fuelInPercent", "batterySoC", "engineHours", "generatorHours", checks,
              maintenance, "guardRythm", "securityBriefings", "specialEvents", "radioMessages",
              "routePolylinesJson", "picturesDataList", "audioName", "audioDurationMs")
    ON public."logbookData" TO authenticated;
GRANT UPDATE (id, "cruisesId", "logbookDateTime", "logbookEndDateTime", name, description, remarks, latitude,
              longitude, "nauticalCourse", speed, "distanceTravelled", "distanceManual", "machineRunningTime",
              "sailConfiguration", "fuelInPercent", "batterySoC", "engineHours", "generatorHours", checks,
              maintenance, "guardRythm", "securityBriefings", "specialEvents", "radioMessages",
              "routePolylinesJson", "picturesDataList", "audioName", "audioDurationMs")
    ON public."logbookData" TO authenticated;

DROP POLICY IF EXISTS "logbookData crew read" ON public."logbookData";
CREATE POLICY "logbookData crew read" ON public."logbookData"
    FOR SELECT TO authenticated
    USING (public.is_cruise_member("cruisesId"));

DROP POLICY IF EXISTS "logbookData crew add" ON public."logbookData";
CREATE POLICY "logbookData crew add" ON public."logbookData"
    FOR INSERT TO authenticated
    WITH CHECK (public.is_cruise_member("cruisesId"));

DROP POLICY IF EXISTS "logbookData crew change" ON public."logbookData";
CREATE POLICY "logbookData crew change" ON public."logbookData"
    FOR UPDATE TO authenticated
    USING (public.is_cruise_member("cruisesId"))
    WITH CHECK (public.is_cruise_member("cruisesId"));

DROP POLICY IF EXISTS "logbookData crew remove" ON public."logbookData";
CREATE POLICY "logbookData crew remove" ON public."logbookData"
    FOR DELETE TO authenticated
    USING (public.is_cruise_member("cruisesId"));

-- Diary entries: the writer's own, in a cruise of theirs. Skippers remove a leaving member's entries through
-- delete_diary_entries_for_user, without reading them.
GRANT SELECT, INSERT, DELETE ON public."diaryEntriesData" TO authenticated;

DROP POLICY IF EXISTS "diaryEntriesData writer read" ON public."diaryEntriesData";
CREATE POLICY "diaryEntriesData writer read" ON public."diaryEntriesData"
    FOR SELECT TO authenticated
    USING ("userId" = auth.uid() AND public.is_cruise_member("cruisesId"));

DROP POLICY IF EXISTS "diaryEntriesData writer add" ON public."diaryEntriesData";
CREATE POLICY "diaryEntriesData writer add" ON public."diaryEntriesData"
    FOR INSERT TO authenticated
    WITH CHECK ("userId" = auth.uid() AND public.is_cruise_member("cruisesId"));

DROP POLICY IF EXISTS "diaryEntriesData writer remove" ON public."diaryEntriesData";
CREATE POLICY "diaryEntriesData writer remove" ON public."diaryEntriesData"
    FOR DELETE TO authenticated
    USING ("userId" = auth.uid() AND public.is_cruise_member("cruisesId"));

-- Picture rows: removal as may_remove_pictures_of says (replaces the rule of the cruise schema).
DROP POLICY IF EXISTS "picturesData remove" ON public."picturesData";
CREATE POLICY "picturesData remove" ON public."picturesData"
    FOR DELETE TO authenticated
    USING ("userId" = auth.uid() OR public.may_remove_pictures_of("storageId"));

-- ---------------------------------------------------------------------------------------------- procedures

-- Replaces the caller's diary entries of a cruise with `p_entries` (a JSON array of entry objects, in list
-- order; "position" is each entry's index) in one transaction: when the insert fails, the old entries stay.
-- An empty array clears the caller's diary of the cruise. The caller writes only their own diary (42501).
CREATE OR REPLACE FUNCTION public.replace_diary_entries(p_cruise_id text, p_user_id uuid, p_entries json)
    RETURNS void
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
BEGIN
    IF auth.uid() IS NULL OR p_user_id IS DISTINCT FROM auth.uid() THEN
        RAISE EXCEPTION 'a diary is written only by its writer' USING ERRCODE = '42501';
    END IF;
    IF NOT public.is_cruise_member(p_cruise_id) THEN
        RAISE EXCEPTION 'not in the crew of cruise %', p_cruise_id USING ERRCODE = '42501';
    END IF;
    IF p_entries IS NOT NULL AND json_typeof(p_entries) <> 'array' THEN
        RAISE EXCEPTION 'the diary entries are not a list' USING ERRCODE = '22023';
    END IF;
    DELETE FROM public."diaryEntriesData" WHERE "cruisesId" = p_cruise_id AND "userId" = p_user_id;
    INSERT INTO public."diaryEntriesData" (id, "cruisesId", "userId", "entryDate", title, text, "placeName",
                                           latitude, longitude, "temperatureC", "windSpeedKnots", "windGustKnots",
                                           "windDirectionDegrees", "conditionCode", "milesOfDay", "pictureIds",
                                           position)
    SELECT e ->> 'id', p_cruise_id, p_user_id, (e ->> 'entryDate')::timestamptz, coalesce(e ->> 'title', ''),
           coalesce(e ->> 'text', ''), coalesce(e ->> 'placeName', ''),
           coalesce((e ->> 'latitude')::double precision, 0), coalesce((e ->> 'longitude')::double precision, 0),
           (e ->> 'temperatureC')::double precision, (e ->> 'windSpeedKnots')::double precision,
           (e ->> 'windGustKnots')::double precision, (e ->> 'windDirectionDegrees')::double precision,
           e ->> 'conditionCode', coalesce((e ->> 'milesOfDay')::double precision, 0),
           coalesce(e ->> 'pictureIds', ''), (ordinality - 1)::integer
    FROM json_array_elements(coalesce(p_entries, '[]'::json)) WITH ORDINALITY AS items (e, ordinality);
END
$$;

REVOKE ALL ON FUNCTION public.replace_diary_entries(text, uuid, json) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.replace_diary_entries(text, uuid, json) TO authenticated;

-- Removes a user's diary entries of a cruise: the writer's own call, or a skipper's when the user leaves the
-- crew. Anybody else is refused (42501).
CREATE OR REPLACE FUNCTION public.delete_diary_entries_for_user(p_cruise_id text, p_user_id uuid) RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF auth.uid() IS NULL
       OR NOT ((p_user_id = auth.uid() AND public.is_cruise_member(p_cruise_id))
               OR public.is_cruise_skipper(p_cruise_id)) THEN
        RAISE EXCEPTION 'the diary of % is removed only by its writer or a skipper', p_user_id
            USING ERRCODE = '42501';
    END IF;
    DELETE FROM public."diaryEntriesData" WHERE "cruisesId" = p_cruise_id AND "userId" = p_user_id;
END
$$;

REVOKE ALL ON FUNCTION public.delete_diary_entries_for_user(text, uuid) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.delete_diary_entries_for_user(text, uuid) TO authenticated;

-- ---------------------------------------------------------------------------------------------- files

INSERT INTO storage.buckets (id, name, public)
VALUES ('logbookPictures', 'logbookPictures', false),
       ('logbookAudio', 'logbookAudio', false),
       ('cruisesPictures', 'cruisesPictures', false)
ON CONFLICT (id) DO NOTHING;

-- The cruise whose crew reaches a file of the three buckets: the cruise of its logbook folder, respectively
-- the cruise named by the gallery's folder.
CREATE OR REPLACE FUNCTION public.logbook_file_cruise_id(p_bucket text, p_name text) RETURNS text
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT CASE
        WHEN p_bucket IN ('logbookPictures', 'logbookAudio')
            THEN public.logbook_folder_cruise_id((storage.foldername(p_name))[1])
        WHEN p_bucket = 'cruisesPictures' THEN (storage.foldername(p_name))[1]
    END
$$;

REVOKE ALL ON FUNCTION public.logbook_file_cruise_id(text, text) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.logbook_file_cruise_id(text, text) TO authenticated, service_role;

DROP POLICY IF EXISTS "logbook and gallery files read" ON storage.objects;
CREATE POLICY "logbook and gallery files read" ON storage.objects
    FOR SELECT TO authenticated
    USING (bucket_id IN ('logbookPictures', 'logbookAudio', 'cruisesPictures')
           AND (owner_id = auth.uid()::text
                OR coalesce(public.is_cruise_member(public.logbook_file_cruise_id(bucket_id, name)), false)));

-- Logbook files by any signed-in user (their entry may not be saved yet); gallery files by the cruise's crew.
DROP POLICY IF EXISTS "logbook and gallery files upload" ON storage.objects;
CREATE POLICY "logbook and gallery files upload" ON storage.objects
    FOR INSERT TO authenticated
    WITH CHECK (owner_id = auth.uid()::text
                AND (bucket_id IN ('logbookPictures', 'logbookAudio')
                     OR (bucket_id = 'cruisesPictures'
                         AND coalesce(public.is_cruise_member(public.logbook_file_cruise_id(bucket_id, name)),
                                      false))));

DROP POLICY IF EXISTS "logbook and gallery files replace" ON storage.objects;
CREATE POLICY "logbook and gallery files replace" ON storage.objects
    FOR UPDATE TO authenticated
    USING (bucket_id IN ('logbookPictures', 'logbookAudio', 'cruisesPictures') AND owner_id = auth.uid()::text)
    WITH CHECK (bucket_id IN ('logbookPictures', 'logbookAudio', 'cruisesPictures')
                AND owner_id = auth.uid()::text);

DROP POLICY IF EXISTS "logbook and gallery files remove" ON storage.objects;
CREATE POLICY "logbook and gallery files remove" ON storage.objects
    FOR DELETE TO authenticated
    USING (bucket_id IN ('logbookPictures', 'logbookAudio', 'cruisesPictures')
           AND (owner_id = auth.uid()::text
                OR (bucket_id IN ('logbookPictures', 'logbookAudio')
                    AND coalesce(public.is_cruise_member(public.logbook_file_cruise_id(bucket_id, name)), false))
                OR (bucket_id = 'cruisesPictures'
                    AND coalesce(public.is_cruise_skipper(public.logbook_file_cruise_id(bucket_id, name)),
                                 false))));
