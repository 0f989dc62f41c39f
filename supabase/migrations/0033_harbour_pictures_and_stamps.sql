-- Harbours and anchorages: the server keeps their times, nobody deletes them, and their pictures get a
-- bucket of their own.
--
-- * "createdAt" is the time of the row's first write and stays once set; "changedAt" is the time of every
--   write. Both come from the server clock, whatever the client sends.
-- * The harbour database is shared by every signed-in user: each reads, adds and changes rows, nobody
--   deletes one (no delete right, no delete rule).
-- * Bucket maritimeLocationPictures (private): every signed-in user reads the pictures; a picture is stored
--   only under the folder of a stored harbour ("<harbour id>/<file>"), by its uploader, who alone replaces or
--   removes it.

-- ---------------------------------------------------------------------------------------------- times

CREATE OR REPLACE FUNCTION public.maritime_location_stamp() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
BEGIN
    IF TG_OP = 'INSERT' THEN
        NEW."createdAt" := now();
    ELSE
        NEW."createdAt" := coalesce(OLD."createdAt", now());
    END IF;
    NEW."changedAt" := now();
    RETURN NEW;
END
$$;

DROP TRIGGER IF EXISTS "maritimeLocationData stamp" ON public."maritimeLocationData";
CREATE TRIGGER "maritimeLocationData stamp"
    BEFORE INSERT OR UPDATE ON public."maritimeLocationData"
    FOR EACH ROW
    EXECUTE FUNCTION public.maritime_location_stamp();

REVOKE ALL ON FUNCTION public.maritime_location_stamp() FROM PUBLIC, anon, authenticated;

-- ---------------------------------------------------------------------------------------------- no deletes

REVOKE DELETE, TRUNCATE ON public."maritimeLocationData" FROM PUBLIC, anon, authenticated;
DROP POLICY IF EXISTS "maritimeLocationData signed in remove" ON public."maritimeLocationData";

-- ---------------------------------------------------------------------------------------------- pictures

INSERT INTO storage.buckets (id, name, public)
VALUES ('maritimeLocationPictures', 'maritimeLocationPictures', false)
ON CONFLICT (id) DO NOTHING;

-- Whether `p_name` lies in the folder of a stored harbour: its first path segment is a harbour's id and a
-- file name follows.
CREATE OR REPLACE FUNCTION public.maritime_location_picture_folder(p_name text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT coalesce(p_name, '') LIKE '%/_%'
       AND EXISTS (SELECT 1 FROM public."maritimeLocationData" AS h WHERE h.id = split_part(p_name, '/', 1))
$$;

REVOKE ALL ON FUNCTION public.maritime_location_picture_folder(text) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.maritime_location_picture_folder(text) TO authenticated, service_role;

DROP POLICY IF EXISTS "harbour pictures read" ON storage.objects;
CREATE POLICY "harbour pictures read" ON storage.objects
    FOR SELECT TO authenticated
    USING (bucket_id = 'maritimeLocationPictures');

DROP POLICY IF EXISTS "harbour pictures upload" ON storage.objects;
CREATE POLICY "harbour pictures upload" ON storage.objects
    FOR INSERT TO authenticated
    WITH CHECK (bucket_id = 'maritimeLocationPictures' AND owner_id = auth.uid()::text
                AND public.maritime_location_picture_folder(name));

DROP POLICY IF EXISTS "harbour pictures replace" ON storage.objects;
CREATE POLICY "harbour pictures replace" ON storage.objects
    FOR UPDATE TO authenticated
    USING (bucket_id = 'maritimeLocationPictures' AND owner_id = auth.uid()::text)
    WITH CHECK (bucket_id = 'maritimeLocationPictures' AND owner_id = auth.uid()::text
                AND public.maritime_location_picture_folder(name));

DROP POLICY IF EXISTS "harbour pictures remove" ON storage.objects;
CREATE POLICY "harbour pictures remove" ON storage.objects
    FOR DELETE TO authenticated
    USING (bucket_id = 'maritimeLocationPictures' AND owner_id = auth.uid()::text);
