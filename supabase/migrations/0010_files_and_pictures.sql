-- Files and pictures follow what the server recorded, never a reference a client wrote into a row.
--
-- * Documents (buckets cruisesDataDocuments and shipDataPDF): a stored document belongs to the one cruise or
--   ship it was first attached to (public."documentFileOwners"). The application uploads a document first and
--   then writes its object name into the cruise's "documentPath" or the ship's "pathPDF"; the name is
--   recorded for that cruise or ship when both exist (at the row's write, or at the upload when the row came
--   first) and the file's uploader is a member of that cruise (its creator or in its crew), respectively the
--   ship's owner or a member of a cruise that uses the ship. A recorded name is never recorded again: another
--   cruise or ship that lists it gains nothing. The crew of the recorded cruise reads the file and its
--   skippers replace and remove it; for a ship, everybody who may read the ship reads it and its owner
--   replaces and removes it; the uploader always reaches their own file. A new file may take a recorded name
--   only for those who may replace the recorded one. The object names keep their form ("public/", a UUID and
--   the extension).
-- * Logbook folders: an entry's id and the ids of its events name the folders of its pictures and audio notes
--   and the "storageId" of their picture rows. Each such id belongs to the cruise that stored it first
--   (public."logbookFolderCruises"); an entry of another cruise that names it as its own id or as an event's
--   id is refused (42501), so a planted id grants nothing. Refusing, rather than leaving the id out of the
--   index, tells the writer at once and keeps the stored entry from naming an event that is not its cruise's;
--   the application's own ids are fresh UUIDs and never meet this. The files of a recorded folder are read,
--   uploaded and removed by the crew of its cruise; a folder not recorded yet takes uploads from anybody
--   signed in (the editors upload before the entry is saved), which reach only their uploaders.
-- * Picture rows: a row is written (added or changed) only for an owner record the writer may add pictures
--   to: a cruise of theirs, a logbook entry or event of such a cruise, a diary entry of such a cruise, or a
--   harbour of the shared harbour database. An id that names none of these yet is accepted, because the
--   editors save the pictures of an entry or event before the entry itself; such rows reach only their
--   writer until the entry is stored by a cruise. A harbour row never opens the pictures of a cruise, entry,
--   event or diary entry that has the same id.
-- * Deleting a cruise or ship does not free what was recorded for it: the record stays without an owner
--   (documents and logbook folders then reach only their uploaders), and a deleted cruise's id is not taken
--   by a cruise of another creator, so the files left under that id stay out of strangers' reach.

-- ---------------------------------------------------------------------------------------------- tables

-- The cruise or ship each stored document belongs to. Both owner columns empty: its cruise or ship was
-- deleted, and the name stays taken.
CREATE TABLE IF NOT EXISTS public."documentFileOwners" (
    "bucketId" text NOT NULL CHECK ("bucketId" IN ('cruisesDataDocuments', 'shipDataPDF')),
    "objectName" text NOT NULL,
    "cruisesId" text REFERENCES public."cruisesData" (id) ON DELETE SET NULL,
    "shipDataId" text REFERENCES public."shipData" (id) ON DELETE SET NULL,
    "recordedAt" timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY ("bucketId", "objectName"),
    CONSTRAINT "documentFileOwners_owner_matches_bucket"
        CHECK (("bucketId" = 'cruisesDataDocuments' AND "shipDataId" IS NULL)
               OR ("bucketId" = 'shipDataPDF' AND "cruisesId" IS NULL))
);

CREATE INDEX IF NOT EXISTS "documentFileOwners_cruisesId_idx" ON public."documentFileOwners" ("cruisesId");
CREATE INDEX IF NOT EXISTS "documentFileOwners_shipDataId_idx" ON public."documentFileOwners" ("shipDataId");

-- The cruise each logbook folder id (an entry's id or an event's id) belongs to. An empty "cruisesId": the
-- cruise was deleted, and the id stays taken.
CREATE TABLE IF NOT EXISTS public."logbookFolderCruises" (
    "folderId" text PRIMARY KEY,
    "cruisesId" text REFERENCES public."cruisesData" (id) ON DELETE SET NULL,
    "recordedAt" timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "logbookFolderCruises_cruisesId_idx" ON public."logbookFolderCruises" ("cruisesId");

-- The ids of deleted cruises with their creators: such an id is taken again only by the same creator.
CREATE TABLE IF NOT EXISTS public."deletedCruiseIds" (
    id text PRIMARY KEY,
    "creatorId" uuid NOT NULL,
    "deletedAt" timestamptz NOT NULL DEFAULT now()
);

-- Read only by the rules and procedures below.
ALTER TABLE public."documentFileOwners" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."logbookFolderCruises" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."deletedCruiseIds" ENABLE ROW LEVEL SECURITY;
REVOKE ALL ON public."documentFileOwners", public."logbookFolderCruises", public."deletedCruiseIds"
    FROM PUBLIC, anon, authenticated;
GRANT ALL ON public."documentFileOwners", public."logbookFolderCruises", public."deletedCruiseIds" TO service_role;

-- ---------------------------------------------------------------------------------------------- documents

-- The user of that id (as storage writes it into owner_id) is the cruise's creator or in its crew.
CREATE OR REPLACE FUNCTION public.document_uploader_sails_in(p_cruise_id text, p_uploader text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT p_uploader IS NOT NULL AND EXISTS (
        SELECT 1 FROM public."cruisesData" AS c
        WHERE c.id = p_cruise_id
          AND (c."creatorId"::text = p_uploader
               OR EXISTS (SELECT 1 FROM public."crewData" AS m
                          WHERE m."cruisesId" = c.id AND m."userId"::text = p_uploader)))
$$;

-- Records the owner of a stored document when it has none yet: the cruise (p_cruise_id, or any cruise when
-- null) whose "documentPath" lists the name and in which the file's uploader sails, respectively the ship
-- (p_ship_id, or any) whose "pathPDF" is the name and whose owner is the uploader or whose cruises the
-- uploader sails in. The oldest such cruise or ship wins. Nothing when the file is not stored (yet).
CREATE OR REPLACE FUNCTION public.document_file_claim(p_bucket text, p_name text, p_cruise_id text, p_ship_id text)
    RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    uploader text;
    target text;
BEGIN
    IF coalesce(p_name, '') = ''
       OR EXISTS (SELECT 1 FROM public."documentFileOwners" WHERE "bucketId" = p_bucket AND "objectName" = p_name) THEN
        RETURN;
    END IF;
    SELECT o.owner_id INTO uploader FROM storage.objects AS o WHERE o.bucket_id = p_bucket AND o.name = p_name;
    IF uploader IS NULL THEN
        RETURN;
    END IF;
    IF p_bucket = 'cruisesDataDocuments' THEN
        SELECT c.id INTO target
        FROM public."cruisesData" AS c
        WHERE (p_cruise_id IS NULL OR c.id = p_cruise_id)
          AND p_name = ANY (string_to_array(c."documentPath", ';'))
          AND public.document_uploader_sails_in(c.id, uploader)
        ORDER BY c.created_at, c.id
        LIMIT 1;
        IF target IS NOT NULL THEN
            INSERT INTO public."documentFileOwners" ("bucketId", "objectName", "cruisesId")
            VALUES (p_bucket, p_name, target)
            ON CONFLICT DO NOTHING;
        END IF;
    ELSIF p_bucket = 'shipDataPDF' THEN
        SELECT s.id INTO target
        FROM public."shipData" AS s
        WHERE (p_ship_id IS NULL OR s.id = p_ship_id)
          AND s."pathPDF" = p_name
          AND (s."ownerId"::text = uploader
               OR EXISTS (SELECT 1 FROM public."cruisesData" AS c
                          WHERE c."shipDataId" = s.id AND public.document_uploader_sails_in(c.id, uploader)))
        ORDER BY s.created_at, s.id
        LIMIT 1;
        IF target IS NOT NULL THEN
            INSERT INTO public."documentFileOwners" ("bucketId", "objectName", "shipDataId")
            VALUES (p_bucket, p_name, target)
            ON CONFLICT DO NOTHING;
        END IF;
    END IF;
END
$$;

CREATE OR REPLACE FUNCTION public.cruise_documents_claim() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    listed text;
BEGIN
    FOR listed IN SELECT DISTINCT unnest(string_to_array(NEW."documentPath", ';')) LOOP
        PERFORM public.document_file_claim('cruisesDataDocuments', listed, NEW.id, NULL);
    END LOOP;
    RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION public.ship_document_claim() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    PERFORM public.document_file_claim('shipDataPDF', NEW."pathPDF", NULL, NEW.id);
    RETURN NULL;
END
$$;

-- A file uploaded after its name was written into a cruise or ship.
CREATE OR REPLACE FUNCTION public.document_upload_claim() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    PERFORM public.document_file_claim(NEW.bucket_id, NEW.name, NULL, NULL);
    RETURN NULL;
END
$$;

DROP TRIGGER IF EXISTS "cruisesData claim documents" ON public."cruisesData";
CREATE TRIGGER "cruisesData claim documents"
    AFTER INSERT OR UPDATE OF "documentPath" ON public."cruisesData"
    FOR EACH ROW
    WHEN (NEW."documentPath" <> '')
    EXECUTE FUNCTION public.cruise_documents_claim();

DROP TRIGGER IF EXISTS "shipData claim document" ON public."shipData";
CREATE TRIGGER "shipData claim document"
    AFTER INSERT OR UPDATE OF "pathPDF" ON public."shipData"
    FOR EACH ROW
    WHEN (NEW."pathPDF" <> '')
    EXECUTE FUNCTION public.ship_document_claim();

DROP TRIGGER IF EXISTS "cruise and ship documents claim" ON storage.objects;
CREATE TRIGGER "cruise and ship documents claim"
    AFTER INSERT ON storage.objects
    FOR EACH ROW
    WHEN (NEW.bucket_id IN ('cruisesDataDocuments', 'shipDataPDF'))
    EXECUTE FUNCTION public.document_upload_claim();

-- Access of the caller to a recorded document: reading (crew of its cruise, readers of its ship) or
-- changing (skippers of its cruise, owner of its ship). An unrecorded name gives nothing here; its uploader
-- reaches it through the storage rules' owner test.
CREATE OR REPLACE FUNCTION public.cruise_document_access(p_name text, p_change boolean) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL AND EXISTS (
        SELECT 1 FROM public."documentFileOwners" AS f
        WHERE f."bucketId" = 'cruisesDataDocuments' AND f."objectName" = p_name AND f."cruisesId" IS NOT NULL
          AND CASE WHEN p_change THEN public.is_cruise_skipper(f."cruisesId")
                   ELSE public.is_cruise_member(f."cruisesId") END)
$$;

CREATE OR REPLACE FUNCTION public.ship_document_access(p_name text, p_change boolean) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL AND EXISTS (
        SELECT 1 FROM public."documentFileOwners" AS f
        JOIN public."shipData" AS s ON s.id = f."shipDataId"
        WHERE f."bucketId" = 'shipDataPDF' AND f."objectName" = p_name
          AND CASE WHEN p_change THEN s."ownerId" = auth.uid() ELSE public.may_read_ship(s.id) END)
$$;

-- A new file may take the name when nothing recorded it yet, or when the caller may change the recorded file.
CREATE OR REPLACE FUNCTION public.document_upload_allowed(p_bucket text, p_name text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL
       AND (NOT EXISTS (SELECT 1 FROM public."documentFileOwners" AS f
                        WHERE f."bucketId" = p_bucket AND f."objectName" = p_name)
            OR CASE p_bucket WHEN 'cruisesDataDocuments' THEN public.cruise_document_access(p_name, true)
                             WHEN 'shipDataPDF' THEN public.ship_document_access(p_name, true)
                             ELSE false END)
$$;

REVOKE ALL ON FUNCTION public.document_uploader_sails_in(text, text), public.document_file_claim(text, text, text, text),
    public.cruise_documents_claim(), public.ship_document_claim(), public.document_upload_claim()
    FROM PUBLIC, anon, authenticated, service_role;
REVOKE ALL ON FUNCTION public.cruise_document_access(text, boolean), public.ship_document_access(text, boolean),
    public.document_upload_allowed(text, text)
    FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.cruise_document_access(text, boolean), public.ship_document_access(text, boolean),
    public.document_upload_allowed(text, text)
    TO authenticated, service_role;

-- Read, replace and remove keep their rules, which ask the two access functions above.
DROP POLICY IF EXISTS "cruise and ship documents upload" ON storage.objects;
CREATE POLICY "cruise and ship documents upload" ON storage.objects
    FOR INSERT TO authenticated
    WITH CHECK (bucket_id IN ('cruisesDataDocuments', 'shipDataPDF') AND owner_id = auth.uid()::text
                AND public.document_upload_allowed(bucket_id, name));

-- Files stored before these rules: the rows as they stand when this runs are the only trace of what a file
-- was uploaded for, so each listed name goes to a cruise (ship) that lists it, preferring the one whose
-- creator (owner) uploaded it, then one in which the uploader sails, then the oldest; a cruise that listed
-- another crew's file loses it to the uploader's own. Names listed nowhere stay unrecorded and reach only
-- their uploaders until their cruise or ship is saved with them.
INSERT INTO public."documentFileOwners" ("bucketId", "objectName", "cruisesId")
SELECT DISTINCT ON (o.name) o.bucket_id, o.name, c.id
FROM storage.objects AS o
JOIN public."cruisesData" AS c ON o.name = ANY (string_to_array(c."documentPath", ';'))
WHERE o.bucket_id = 'cruisesDataDocuments'
ORDER BY o.name,
         (c."creatorId"::text = o.owner_id) IS TRUE DESC,
         public.document_uploader_sails_in(c.id, o.owner_id) DESC,
         c.created_at,
         c.id
ON CONFLICT DO NOTHING;

INSERT INTO public."documentFileOwners" ("bucketId", "objectName", "shipDataId")
SELECT DISTINCT ON (o.name) o.bucket_id, o.name, s.id
FROM storage.objects AS o
JOIN public."shipData" AS s ON s."pathPDF" = o.name
WHERE o.bucket_id = 'shipDataPDF'
ORDER BY o.name,
         (s."ownerId"::text = o.owner_id) IS TRUE DESC,
         EXISTS (SELECT 1 FROM public."cruisesData" AS c
                 WHERE c."shipDataId" = s.id AND public.document_uploader_sails_in(c.id, o.owner_id)) DESC,
         s.created_at,
         s.id
ON CONFLICT DO NOTHING;

-- ---------------------------------------------------------------------------------------------- logbook folders

-- Records the entry's own id and its events' ids for the entry's cruise, refuses any of them that another
-- cruise recorded first (42501), and keeps the index of the entry's events.
CREATE OR REPLACE FUNCTION public.logbook_index_events() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    event_ids text[] := public.logbook_event_ids(NEW."specialEvents");
    folder text;
    owner text;
BEGIN
    FOREACH folder IN ARRAY ARRAY[NEW.id] || event_ids LOOP
        INSERT INTO public."logbookFolderCruises" ("folderId", "cruisesId")
        VALUES (folder, NEW."cruisesId")
        ON CONFLICT ("folderId") DO NOTHING;
        SELECT "cruisesId" INTO owner FROM public."logbookFolderCruises" WHERE "folderId" = folder;
        IF owner IS DISTINCT FROM NEW."cruisesId" THEN
            RAISE EXCEPTION 'the logbook id % belongs to another cruise', folder USING ERRCODE = '42501';
        END IF;
    END LOOP;
    DELETE FROM public."logbookSpecialEventIds" WHERE "logbookId" = NEW.id;
    INSERT INTO public."logbookSpecialEventIds" ("eventId", "logbookId")
    SELECT event_id, NEW.id FROM unnest(event_ids) AS event_id;
    RETURN NULL;
END
$$;

REVOKE ALL ON FUNCTION public.logbook_index_events() FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS "logbookData index events" ON public."logbookData";
CREATE TRIGGER "logbookData index events"
    AFTER INSERT OR UPDATE OF id, "cruisesId", "specialEvents" ON public."logbookData"
    FOR EACH ROW EXECUTE FUNCTION public.logbook_index_events();

-- Entries and events stored before: each id goes to the cruise of the oldest entry that has it as its own id
-- or lists it as an event (an entry's own id first within one entry). Later entries of other cruises that
-- list the id lose it from the event index, and their next save is refused until the event is removed.
INSERT INTO public."logbookFolderCruises" ("folderId", "cruisesId")
SELECT DISTINCT ON (folder) folder, cruise
FROM (SELECT l.id AS folder, l."cruisesId" AS cruise, l.created_at, 0 AS kind, l.id AS entry
      FROM public."logbookData" AS l
      UNION ALL
      SELECT e.event_id, l."cruisesId", l.created_at, 1, l.id
      FROM public."logbookData" AS l
      CROSS JOIN LATERAL unnest(public.logbook_event_ids(l."specialEvents")) AS e (event_id)) AS known
ORDER BY folder, created_at, entry, kind
ON CONFLICT DO NOTHING;

DELETE FROM public."logbookSpecialEventIds" AS e
USING public."logbookData" AS l
WHERE l.id = e."logbookId"
  AND NOT EXISTS (SELECT 1 FROM public."logbookFolderCruises" AS f
                  WHERE f."folderId" = e."eventId" AND f."cruisesId" = l."cruisesId");

-- The cruise of a logbook folder (an entry's or an event's id); null for an unknown id and for an id whose
-- cruise was deleted.
CREATE OR REPLACE FUNCTION public.logbook_folder_cruise_id(p_folder text) RETURNS text
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT "cruisesId" FROM public."logbookFolderCruises" WHERE "folderId" = p_folder
$$;

-- ---------------------------------------------------------------------------------------------- picture rows

-- What a picture's "storageId" names, in this order: a cruise ('cruise'), a recorded logbook entry or event
-- ('logbook'), a diary entry ('diary'), each with its cruise (null when that cruise was deleted); a harbour
-- ('harbour'); or nothing stored yet ('unknown'). The cruise side comes first, so that a harbour row of the
-- same id opens nothing.
CREATE OR REPLACE FUNCTION public.picture_owner(p_storage_id text, OUT owner_kind text, OUT cruise_id text)
    LANGUAGE plpgsql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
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
    SELECT 'diary', d."cruisesId" INTO owner_kind, cruise_id
    FROM public."diaryEntriesData" AS d WHERE d.id = p_storage_id;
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
               ELSE coalesce(public.is_cruise_member(o.cruise_id), false)
           END
    FROM public.picture_owner(p_storage_id) AS o
$$;

-- The caller may add a picture row for the owner record, or move one of theirs to it.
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
               ELSE coalesce(public.is_cruise_member(o.cruise_id), false)
           END
    FROM public.picture_owner(p_storage_id) AS o
$$;

-- Besides the user who added it: a cruise's pictures are removed by its skippers, a logbook entry's or
-- event's by the cruise's crew (who delete logbook entries).
CREATE OR REPLACE FUNCTION public.may_remove_pictures_of(p_storage_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL
       AND CASE o.owner_kind
               WHEN 'cruise' THEN public.is_cruise_skipper(o.cruise_id)
               WHEN 'logbook' THEN coalesce(public.is_cruise_member(o.cruise_id), false)
               ELSE false
           END
    FROM public.picture_owner(p_storage_id) AS o
$$;

REVOKE ALL ON FUNCTION public.picture_owner(text) FROM PUBLIC, anon, authenticated, service_role;
REVOKE ALL ON FUNCTION public.may_read_pictures_of(text), public.may_write_pictures_of(text),
    public.may_remove_pictures_of(text)
    FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.may_read_pictures_of(text), public.may_write_pictures_of(text),
    public.may_remove_pictures_of(text)
    TO authenticated, service_role;

DROP POLICY IF EXISTS "picturesData add own" ON public."picturesData";
CREATE POLICY "picturesData add own" ON public."picturesData"
    FOR INSERT TO authenticated
    WITH CHECK ("userId" = auth.uid() AND public.may_write_pictures_of("storageId"));

DROP POLICY IF EXISTS "picturesData change own" ON public."picturesData";
CREATE POLICY "picturesData change own" ON public."picturesData"
    FOR UPDATE TO authenticated
    USING ("userId" = auth.uid())
    WITH CHECK ("userId" = auth.uid() AND public.may_write_pictures_of("storageId"));

-- ---------------------------------------------------------------------------------------------- logbook files

-- The caller's access to a file of the logbook and gallery buckets for 'read', 'upload' or 'remove', apart
-- from the uploader's own. Logbook buckets: a recorded folder is the crew's of its cruise; an unrecorded one
-- (its entry or event not saved yet) takes uploads from any signed-in user. Gallery (folder = cruise id): the
-- crew reads and uploads, skippers remove.
CREATE OR REPLACE FUNCTION public.logbook_file_access(p_bucket text, p_name text, p_action text) RETURNS boolean
    LANGUAGE plpgsql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    folder text := (storage.foldername(p_name))[1];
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
        RETURN CASE WHEN p_action = 'remove' THEN public.is_cruise_skipper(folder)
                    ELSE public.is_cruise_member(folder) END;
    END IF;
    RETURN false;
END
$$;

REVOKE ALL ON FUNCTION public.logbook_file_access(text, text, text) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.logbook_file_access(text, text, text) TO authenticated, service_role;

DROP POLICY IF EXISTS "logbook and gallery files read" ON storage.objects;
CREATE POLICY "logbook and gallery files read" ON storage.objects
    FOR SELECT TO authenticated
    USING (bucket_id IN ('logbookPictures', 'logbookAudio', 'cruisesPictures')
           AND (owner_id = auth.uid()::text OR public.logbook_file_access(bucket_id, name, 'read')));

DROP POLICY IF EXISTS "logbook and gallery files upload" ON storage.objects;
CREATE POLICY "logbook and gallery files upload" ON storage.objects
    FOR INSERT TO authenticated
    WITH CHECK (owner_id = auth.uid()::text
                AND bucket_id IN ('logbookPictures', 'logbookAudio', 'cruisesPictures')
                AND public.logbook_file_access(bucket_id, name, 'upload'));

DROP POLICY IF EXISTS "logbook and gallery files remove" ON storage.objects;
CREATE POLICY "logbook and gallery files remove" ON storage.objects
    FOR DELETE TO authenticated
    USING (bucket_id IN ('logbookPictures', 'logbookAudio', 'cruisesPictures')
           AND (owner_id = auth.uid()::text OR public.logbook_file_access(bucket_id, name, 'remove')));

-- The rules above no longer map ids to cruises for the caller; these helpers stay the server's.
REVOKE ALL ON FUNCTION public.logbook_folder_cruise_id(text), public.logbook_file_cruise_id(text, text),
    public.diary_entry_cruise_id(text)
    FROM PUBLIC, anon, authenticated;

-- ---------------------------------------------------------------------------------------------- deleted cruises

CREATE OR REPLACE FUNCTION public.cruise_id_remember_deleted() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    INSERT INTO public."deletedCruiseIds" (id, "creatorId") VALUES (OLD.id, OLD."creatorId")
    ON CONFLICT (id) DO UPDATE SET "creatorId" = EXCLUDED."creatorId", "deletedAt" = now();
    RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION public.cruise_id_refuse_deleted() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF EXISTS (SELECT 1 FROM public."deletedCruiseIds" WHERE id = NEW.id AND "creatorId" <> NEW."creatorId") THEN
        RAISE EXCEPTION 'the cruise id % belonged to a deleted cruise of another creator', NEW.id
            USING ERRCODE = '42501';
    END IF;
    RETURN NEW;
END
$$;

REVOKE ALL ON FUNCTION public.cruise_id_remember_deleted(), public.cruise_id_refuse_deleted()
    FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS "cruisesData remember deleted id" ON public."cruisesData";
CREATE TRIGGER "cruisesData remember deleted id"
    AFTER DELETE ON public."cruisesData"
    FOR EACH ROW EXECUTE FUNCTION public.cruise_id_remember_deleted();

DROP TRIGGER IF EXISTS "cruisesData refuse deleted id" ON public."cruisesData";
CREATE TRIGGER "cruisesData refuse deleted id"
    BEFORE INSERT ON public."cruisesData"
    FOR EACH ROW EXECUTE FUNCTION public.cruise_id_refuse_deleted();
