-- A diary and its pictures are its writer's alone: not the crew's, not a skipper's, not a support account's.
--
-- * Folders. A diary entry's id names the folder of the pictures uploaded for it (bucket cruisesPictures,
--   folder = entry id) and the "storageId" of their picture rows. Each such id belongs to the writer who stored
--   it first (public."diaryFolderWriters"), for good: removing the entry, or the writer leaving the cruise,
--   hands it to nobody else. A diary entry whose id another writer recorded first, or that names a cruise or a
--   recorded logbook entry or event, is refused (42501); so is a logbook entry or event that names a recorded
--   diary folder. A folder not recorded yet takes uploads from anybody signed in (the editor uploads before the
--   diary is saved), which reach only their uploaders, as with the logbook's folders.
-- * Picture rows of a recorded diary folder are read, added and changed only by its writer; their files are
--   read, uploaded and removed only by the writer (besides a file's own uploader).
-- * Pictures that diaries held before they had folders of their own were uploaded into the cruise's gallery
--   folder, where the whole crew reached them. Each picture that a writer uploaded and that a diary entry of
--   the same writer in the same cruise lists is recorded as that diary's (public."diaryHeldPictures"): the row
--   and the file stay where they are, so nothing is lost and the diary still shows and shares them, but from
--   now on only the writer reaches them. Pictures that other crew members uploaded stay in the gallery.

-- ---------------------------------------------------------------------------------------------- tables

CREATE TABLE IF NOT EXISTS public."diaryFolderWriters" (
    "folderId" text PRIMARY KEY,
    "userId" uuid NOT NULL,
    "cruisesId" text REFERENCES public."cruisesData" (id) ON DELETE SET NULL,
    "recordedAt" timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "diaryFolderWriters_userId_idx" ON public."diaryFolderWriters" ("userId");

CREATE TABLE IF NOT EXISTS public."diaryHeldPictures" (
    "pictureId" text PRIMARY KEY,
    "folderId" text NOT NULL,
    "userId" uuid NOT NULL,
    "bucketId" text NOT NULL,
    "objectName" text NOT NULL,
    "recordedAt" timestamptz NOT NULL DEFAULT now(),
    CONSTRAINT "diaryHeldPictures_one_file" UNIQUE ("bucketId", "objectName")
);

-- Read only by the rules and procedures below.
ALTER TABLE public."diaryFolderWriters" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."diaryHeldPictures" ENABLE ROW LEVEL SECURITY;
REVOKE ALL ON public."diaryFolderWriters", public."diaryHeldPictures" FROM PUBLIC, anon, authenticated;
GRANT ALL ON public."diaryFolderWriters", public."diaryHeldPictures" TO service_role;

-- ---------------------------------------------------------------------------------------------- helpers

-- The writer of a recorded diary folder; null for any other id.
CREATE OR REPLACE FUNCTION public.diary_folder_writer(p_folder text) RETURNS uuid
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT "userId" FROM public."diaryFolderWriters" WHERE "folderId" = p_folder
$$;

-- The writer of a diary's picture that still lies in the gallery folder; null for any other picture.
CREATE OR REPLACE FUNCTION public.diary_held_picture_writer(p_picture_id text) RETURNS uuid
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT "userId" FROM public."diaryHeldPictures" WHERE "pictureId" = p_picture_id
$$;

-- The writer of a diary's file that still lies in the gallery folder; null for any other file.
CREATE OR REPLACE FUNCTION public.diary_held_file_writer(p_bucket text, p_name text) RETURNS uuid
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT "userId" FROM public."diaryHeldPictures" WHERE "bucketId" = p_bucket AND "objectName" = p_name
$$;

REVOKE ALL ON FUNCTION public.diary_folder_writer(text), public.diary_held_picture_writer(text),
    public.diary_held_file_writer(text, text)
    FROM PUBLIC, anon, authenticated, service_role;

-- ---------------------------------------------------------------------------------------------- recording

-- Records a stored diary entry's id as its writer's folder; refuses an id that another writer recorded first,
-- or that names a cruise or a recorded logbook entry or event.
CREATE OR REPLACE FUNCTION public.diary_record_folder() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    writer uuid;
BEGIN
    IF EXISTS (SELECT 1 FROM public."cruisesData" WHERE id = NEW.id)
       OR EXISTS (SELECT 1 FROM public."logbookFolderCruises" WHERE "folderId" = NEW.id) THEN
        RAISE EXCEPTION 'the diary id % belongs to a cruise or its logbook', NEW.id USING ERRCODE = '42501';
    END IF;
    INSERT INTO public."diaryFolderWriters" ("folderId", "userId", "cruisesId")
    VALUES (NEW.id, NEW."userId", NEW."cruisesId")
    ON CONFLICT ("folderId") DO NOTHING;
    SELECT "userId" INTO writer FROM public."diaryFolderWriters" WHERE "folderId" = NEW.id;
    IF writer IS DISTINCT FROM NEW."userId" THEN
        RAISE EXCEPTION 'the diary id % belongs to another writer', NEW.id USING ERRCODE = '42501';
    END IF;
    RETURN NULL;
END
$$;

REVOKE ALL ON FUNCTION public.diary_record_folder() FROM PUBLIC, anon, authenticated, service_role;

DROP TRIGGER IF EXISTS "diaryEntriesData record folder" ON public."diaryEntriesData";
CREATE TRIGGER "diaryEntriesData record folder"
    AFTER INSERT OR UPDATE OF id, "userId" ON public."diaryEntriesData"
    FOR EACH ROW EXECUTE FUNCTION public.diary_record_folder();

-- A logbook entry or event never takes the id of a diary folder.
CREATE OR REPLACE FUNCTION public.logbook_refuse_diary_folders() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF EXISTS (SELECT 1 FROM public."diaryFolderWriters" AS d
               WHERE d."folderId" = ANY (ARRAY[NEW.id] || public.logbook_event_ids(NEW."specialEvents"))) THEN
        RAISE EXCEPTION 'a logbook id of entry % belongs to a diary', NEW.id USING ERRCODE = '42501';
    END IF;
    RETURN NEW;
END
$$;

REVOKE ALL ON FUNCTION public.logbook_refuse_diary_folders() FROM PUBLIC, anon, authenticated, service_role;

DROP TRIGGER IF EXISTS "logbookData refuse diary folders" ON public."logbookData";
CREATE TRIGGER "logbookData refuse diary folders"
    BEFORE INSERT OR UPDATE OF id, "specialEvents" ON public."logbookData"
    FOR EACH ROW EXECUTE FUNCTION public.logbook_refuse_diary_folders();

-- ---------------------------------------------------------------------------------------------- picture rows

-- What a picture's "storageId" names, in this order: a diary folder ('diary', with the cruise it was recorded
-- in), a cruise ('cruise'), a recorded logbook entry or event ('logbook'), each with its cruise (null when
-- that cruise was deleted); a harbour ('harbour'); or nothing stored yet ('unknown'). The diary comes first:
-- its writer alone reaches it, whatever else might take the same id later.
CREATE OR REPLACE FUNCTION public.picture_owner(p_storage_id text, OUT owner_kind text, OUT cruise_id text)
    LANGUAGE plpgsql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    SELECT 'diary', d."cruisesId" INTO owner_kind, cruise_id
    FROM public."diaryFolderWriters" AS d WHERE d."folderId" = p_storage_id;
    IF FOUND THEN
        RETURN;
    END IF;
    IF EXISTS (SELECT 1 FROM public."cruisesData" WHERE id = p_storage_id) THEN
        owner_kind := 'cruise';
        cruise_id := p_storage_id;
        RETURN;
    END IF;
    SELECT 'logbook', f."cruisesId" INTO owner_kind, cruise_id
    FROM public."logbookFolderCruises" AS f WHERE f."folderId" = p_storage_id;
    IF FOUND THEN
        RETURN;
    END IF;
    owner_kind := CASE WHEN EXISTS (SELECT 1 FROM public."maritimeLocationData" WHERE id = p_storage_id)
                       THEN 'harbour' ELSE 'unknown' END;
END
$$;

CREATE OR REPLACE FUNCTION public.may_read_pictures_of(p_storage_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL
       AND CASE o.owner_kind
               WHEN 'harbour' THEN true
               WHEN 'unknown' THEN false
               WHEN 'diary' THEN public.diary_folder_writer(p_storage_id) IS NOT DISTINCT FROM auth.uid()
               ELSE coalesce(public.is_cruise_member(o.cruise_id), false)
           END
    FROM public.picture_owner(p_storage_id) AS o
$$;

CREATE OR REPLACE FUNCTION public.may_write_pictures_of(p_storage_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL
       AND CASE o.owner_kind
               WHEN 'harbour' THEN true
               WHEN 'unknown' THEN true
               WHEN 'diary' THEN public.diary_folder_writer(p_storage_id) IS NOT DISTINCT FROM auth.uid()
               ELSE coalesce(public.is_cruise_member(o.cruise_id), false)
           END
    FROM public.picture_owner(p_storage_id) AS o
$$;

-- A picture row that the rules of its owner record open to the caller, unless a diary holds it for its writer.
CREATE OR REPLACE FUNCTION public.may_read_picture(p_id text, p_storage_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT CASE WHEN w IS NOT NULL THEN w IS NOT DISTINCT FROM auth.uid()
                ELSE public.may_read_pictures_of(p_storage_id) END
    FROM public.diary_held_picture_writer(p_id) AS w
$$;

CREATE OR REPLACE FUNCTION public.may_support_read_picture(p_id text, p_storage_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT public.diary_held_picture_writer(p_id) IS NULL AND public.may_support_read_pictures_of(p_storage_id)
$$;

CREATE OR REPLACE FUNCTION public.may_remove_picture(p_id text, p_storage_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT public.diary_held_picture_writer(p_id) IS NULL AND public.may_remove_pictures_of(p_storage_id)
$$;

REVOKE ALL ON FUNCTION public.may_read_picture(text, text), public.may_support_read_picture(text, text),
    public.may_remove_picture(text, text)
    FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.may_read_picture(text, text), public.may_support_read_picture(text, text),
    public.may_remove_picture(text, text)
    TO authenticated, service_role;

DROP POLICY IF EXISTS "picturesData read" ON public."picturesData";
CREATE POLICY "picturesData read" ON public."picturesData"
    FOR SELECT TO authenticated
    USING ("userId" = auth.uid() OR public.may_read_picture(id, "storageId"));

DROP POLICY IF EXISTS "picturesData support reads" ON public."picturesData";
CREATE POLICY "picturesData support reads" ON public."picturesData"
    FOR SELECT TO authenticated
    USING (public.may_support_read_picture(id, "storageId"));

DROP POLICY IF EXISTS "picturesData remove" ON public."picturesData";
CREATE POLICY "picturesData remove" ON public."picturesData"
    FOR DELETE TO authenticated
    USING ("userId" = auth.uid() OR public.may_remove_picture(id, "storageId"));

-- A row held by a diary keeps its place: its writer does not move it to another owner record by an update.
CREATE OR REPLACE FUNCTION public.diary_held_picture_keep() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF (NEW.id IS DISTINCT FROM OLD.id OR NEW."storageId" IS DISTINCT FROM OLD."storageId"
        OR NEW."storageName" IS DISTINCT FROM OLD."storageName" OR NEW."nameUuid" IS DISTINCT FROM OLD."nameUuid")
       AND EXISTS (SELECT 1 FROM public."diaryHeldPictures" WHERE "pictureId" = OLD.id) THEN
        RAISE EXCEPTION 'picture % belongs to a diary', OLD.id USING ERRCODE = '42501';
    END IF;
    RETURN NEW;
END
$$;

REVOKE ALL ON FUNCTION public.diary_held_picture_keep() FROM PUBLIC, anon, authenticated, service_role;

DROP TRIGGER IF EXISTS "picturesData keep diary pictures" ON public."picturesData";
CREATE TRIGGER "picturesData keep diary pictures"
    BEFORE UPDATE ON public."picturesData"
    FOR EACH ROW EXECUTE FUNCTION public.diary_held_picture_keep();

-- ---------------------------------------------------------------------------------------------- files

-- The caller's access to a file of the logbook and gallery buckets for 'read', 'upload' or 'remove', apart
-- from the uploader's own. A diary's file (in its own folder, or held in the gallery folder) is its writer's.
-- Logbook buckets: a recorded folder is the crew's of its cruise; an unrecorded one (its entry or event not
-- saved yet) takes uploads from any signed-in user. Gallery bucket: a cruise's folder is read and filled by
-- its crew and emptied by its skippers; a folder that names nothing yet (a diary entry not saved yet) takes
-- uploads from any signed-in user.
CREATE OR REPLACE FUNCTION public.logbook_file_access(p_bucket text, p_name text, p_action text) RETURNS boolean
    LANGUAGE plpgsql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    folder text := (storage.foldername(p_name))[1];
    writer uuid;
    cruise text;
BEGIN
    IF auth.uid() IS NULL THEN
        RETURN false;
    END IF;
    IF p_bucket IN ('logbookPictures', 'logbookAudio') THEN
        SELECT f."cruisesId" INTO cruise FROM public."logbookFolderCruises" AS f WHERE f."folderId" = folder;
        IF NOT FOUND THEN
            RETURN p_action = 'upload';
        END IF;
        RETURN coalesce(public.is_cruise_member(cruise), false);
    ELSIF p_bucket = 'cruisesPictures' THEN
        writer := coalesce(public.diary_held_file_writer(p_bucket, p_name), public.diary_folder_writer(folder));
        IF writer IS NOT NULL THEN
            RETURN writer = auth.uid();
        END IF;
        IF EXISTS (SELECT 1 FROM public."cruisesData" WHERE id = folder) THEN
            RETURN CASE WHEN p_action = 'remove' THEN public.is_cruise_skipper(folder)
                        ELSE public.is_cruise_member(folder) END;
        END IF;
        RETURN p_action = 'upload' AND NOT EXISTS (SELECT 1 FROM public."deletedCruiseIds" WHERE id = folder);
    END IF;
    RETURN false;
END
$$;

REVOKE ALL ON FUNCTION public.logbook_file_access(text, text, text) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.logbook_file_access(text, text, text) TO authenticated, service_role;

-- ---------------------------------------------------------------------------------------------- stored diaries

-- Every stored diary entry records its folder for its writer, the oldest entry first where two writers used
-- one id; ids that name a cruise or a logbook folder are left out (their pictures keep the rules they had).
INSERT INTO public."diaryFolderWriters" ("folderId", "userId", "cruisesId")
SELECT DISTINCT ON (d.id) d.id, d."userId", d."cruisesId"
FROM public."diaryEntriesData" AS d
WHERE NOT EXISTS (SELECT 1 FROM public."cruisesData" AS c WHERE c.id = d.id)
  AND NOT EXISTS (SELECT 1 FROM public."logbookFolderCruises" AS f WHERE f."folderId" = d.id)
ORDER BY d.id, d.created_at
ON CONFLICT DO NOTHING;

-- The pictures that stored diaries list and that their writers uploaded into the cruise's gallery folder.
INSERT INTO public."diaryHeldPictures" ("pictureId", "folderId", "userId", "bucketId", "objectName")
SELECT DISTINCT ON (p.id) p.id, d.id, d."userId", p."storageName", p."storageId" || '/' || p."nameUuid"
FROM public."diaryEntriesData" AS d
CROSS JOIN LATERAL unnest(string_to_array(coalesce(d."pictureIds", ''), ',')) AS listed (picture_id)
JOIN public."picturesData" AS p ON p.id = btrim(listed.picture_id)
WHERE p."storageId" = d."cruisesId"
  AND p."userId" = d."userId"
  AND p."storageName" = 'cruisesPictures'
ORDER BY p.id, d."entryDate", d.id
ON CONFLICT DO NOTHING;
