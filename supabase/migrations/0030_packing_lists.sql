-- Packing lists: the one list of a cruise with its items, each member's packed ticks on those items and
-- personal items, and each user's catalogue of reusable packing lists.
--
-- The crew reads the cruise's list; skippers write it, through save_packing_list (items kept by id are
-- updated in place, so the ticks on them stay) or assign_packing_list_from_catalog. Ticks and personal items
-- belong to the member who wrote them and are read by that member alone; a skipper removes those of a member
-- who left the crew through the two delete procedures. Catalogue lists are written by their owner and read by
-- everybody when shared. Every replacing write is one procedure call, so a failure keeps the stored rows.

-- ---------------------------------------------------------------------------------------------- tables

CREATE TABLE IF NOT EXISTS public."packingListData" (
    id text PRIMARY KEY,
    "cruisesId" text NOT NULL REFERENCES public."cruisesData" (id) ON DELETE CASCADE,
    name text NOT NULL DEFAULT '',
    description text NOT NULL DEFAULT '',
    "sourceCatalogId" text,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "packingListData_cruisesId_idx" ON public."packingListData" ("cruisesId");

CREATE TABLE IF NOT EXISTS public."packingListEntriesData" (
    id text PRIMARY KEY,
    "packingListId" text NOT NULL REFERENCES public."packingListData" (id) ON DELETE CASCADE,
    name text NOT NULL DEFAULT '',
    note text NOT NULL DEFAULT '',
    position integer NOT NULL DEFAULT 0,
    created_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "packingListEntriesData_list_idx" ON public."packingListEntriesData" ("packingListId");

-- One tick per item and user; it goes with its item.
CREATE TABLE IF NOT EXISTS public."packingListItemPacked" (
    id text PRIMARY KEY,
    "entryId" text NOT NULL REFERENCES public."packingListEntriesData" (id) ON DELETE CASCADE,
    "userId" text NOT NULL,
    packed boolean NOT NULL DEFAULT false,
    created_at timestamptz NOT NULL DEFAULT now(),
    CONSTRAINT "packingListItemPacked_one_per_user" UNIQUE ("entryId", "userId")
);

CREATE INDEX IF NOT EXISTS "packingListItemPacked_userId_idx" ON public."packingListItemPacked" ("userId");

CREATE TABLE IF NOT EXISTS public."packingListPersonalEntriesData" (
    id text PRIMARY KEY,
    "cruisesId" text NOT NULL REFERENCES public."cruisesData" (id) ON DELETE CASCADE,
    "userId" text NOT NULL,
    name text NOT NULL DEFAULT '',
    note text NOT NULL DEFAULT '',
    position integer NOT NULL DEFAULT 0,
    packed boolean NOT NULL DEFAULT false,
    created_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "packingListPersonalEntriesData_owner_idx"
    ON public."packingListPersonalEntriesData" ("cruisesId", "userId");

CREATE TABLE IF NOT EXISTS public."packingListDataCatalog" (
    id text PRIMARY KEY,
    "userId" text NOT NULL,
    name text NOT NULL DEFAULT '',
    description text NOT NULL DEFAULT '',
    shared boolean NOT NULL DEFAULT false,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "packingListDataCatalog_userId_idx" ON public."packingListDataCatalog" ("userId");

CREATE TABLE IF NOT EXISTS public."packingListEntriesDataCatalog" (
    id text PRIMARY KEY,
    "packingListId" text NOT NULL REFERENCES public."packingListDataCatalog" (id) ON DELETE CASCADE,
    name text NOT NULL DEFAULT '',
    note text NOT NULL DEFAULT '',
    position integer NOT NULL DEFAULT 0,
    created_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "packingListEntriesDataCatalog_list_idx"
    ON public."packingListEntriesDataCatalog" ("packingListId");

DO $$
DECLARE
    target text;
BEGIN
    FOREACH target IN ARRAY ARRAY['packingListData', 'packingListDataCatalog'] LOOP
        EXECUTE format('DROP TRIGGER IF EXISTS touch_updated_at ON public.%I', target);
        EXECUTE format('CREATE TRIGGER touch_updated_at BEFORE UPDATE ON public.%I '
                       'FOR EACH ROW EXECUTE FUNCTION public.touch_updated_at()', target);
    END LOOP;
END
$$;

-- ---------------------------------------------------------------------------------------------- who is who

-- The cruise a packing list or one of its items belongs to (internal: answers for any id).
CREATE OR REPLACE FUNCTION public.packing_list_cruise_id(p_list_id text) RETURNS text
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT "cruisesId" FROM public."packingListData" WHERE id = p_list_id
$$;

CREATE OR REPLACE FUNCTION public.packing_entry_cruise_id(p_entry_id text) RETURNS text
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT l."cruisesId" FROM public."packingListEntriesData" AS e
    JOIN public."packingListData" AS l ON l.id = e."packingListId"
    WHERE e.id = p_entry_id
$$;

REVOKE ALL ON FUNCTION public.packing_list_cruise_id(text), public.packing_entry_cruise_id(text)
    FROM PUBLIC, anon, authenticated;

-- The caller is a member of the cruise of the packing list, or of the item's list.
CREATE OR REPLACE FUNCTION public.is_packing_list_member(p_list_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT coalesce(public.is_cruise_member(public.packing_list_cruise_id(p_list_id)), false)
$$;

CREATE OR REPLACE FUNCTION public.is_packing_entry_member(p_entry_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT coalesce(public.is_cruise_member(public.packing_entry_cruise_id(p_entry_id)), false)
$$;

-- The caller owns the catalogue list, or it is shared.
CREATE OR REPLACE FUNCTION public.may_read_packing_list_catalog(p_list_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL
       AND EXISTS (SELECT 1 FROM public."packingListDataCatalog"
                   WHERE id = p_list_id AND ("userId" = auth.uid()::text OR shared))
$$;

REVOKE ALL ON FUNCTION public.is_packing_list_member(text), public.is_packing_entry_member(text),
    public.may_read_packing_list_catalog(text)
    FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.is_packing_list_member(text), public.is_packing_entry_member(text),
    public.may_read_packing_list_catalog(text)
    TO authenticated, service_role;

-- ---------------------------------------------------------------------------------------------- row rules

ALTER TABLE public."packingListData" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."packingListEntriesData" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."packingListItemPacked" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."packingListPersonalEntriesData" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."packingListDataCatalog" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."packingListEntriesDataCatalog" ENABLE ROW LEVEL SECURITY;

REVOKE ALL ON public."packingListData", public."packingListEntriesData", public."packingListItemPacked",
    public."packingListPersonalEntriesData", public."packingListDataCatalog", public."packingListEntriesDataCatalog"
    FROM PUBLIC, anon, authenticated;
GRANT ALL ON public."packingListData", public."packingListEntriesData", public."packingListItemPacked",
    public."packingListPersonalEntriesData", public."packingListDataCatalog", public."packingListEntriesDataCatalog"
    TO service_role;

-- The cruise's list: read by the crew, deleted by a skipper (items and ticks go with it); written by
-- save_packing_list and assign_packing_list_from_catalog.
GRANT SELECT, DELETE ON public."packingListData" TO authenticated;
GRANT SELECT ON public."packingListEntriesData" TO authenticated;

DROP POLICY IF EXISTS "packingListData crew read" ON public."packingListData";
CREATE POLICY "packingListData crew read" ON public."packingListData"
    FOR SELECT TO authenticated
    USING (public.is_cruise_member("cruisesId"));

DROP POLICY IF EXISTS "packingListData skipper removes" ON public."packingListData";
CREATE POLICY "packingListData skipper removes" ON public."packingListData"
    FOR DELETE TO authenticated
    USING (public.is_cruise_skipper("cruisesId"));

DROP POLICY IF EXISTS "packingListEntriesData crew read" ON public."packingListEntriesData";
CREATE POLICY "packingListEntriesData crew read" ON public."packingListEntriesData"
    FOR SELECT TO authenticated
    USING (public.is_packing_list_member("packingListId"));

-- Ticks: the member's own, on an item of a cruise they sail in. The upsert on ("entryId", "userId") writes
-- every column, so each of them may be inserted and updated.
GRANT SELECT ON public."packingListItemPacked" TO authenticated;
GRANT INSERT (id, "entryId", "userId", packed), UPDATE (id, "entryId", "userId", packed)
    ON public."packingListItemPacked" TO authenticated;

DROP POLICY IF EXISTS "packingListItemPacked owner read" ON public."packingListItemPacked";
CREATE POLICY "packingListItemPacked owner read" ON public."packingListItemPacked"
    FOR SELECT TO authenticated
    USING ("userId" = auth.uid()::text AND public.is_packing_entry_member("entryId"));

DROP POLICY IF EXISTS "packingListItemPacked owner adds" ON public."packingListItemPacked";
CREATE POLICY "packingListItemPacked owner adds" ON public."packingListItemPacked"
    FOR INSERT TO authenticated
    WITH CHECK ("userId" = auth.uid()::text AND public.is_packing_entry_member("entryId"));

DROP POLICY IF EXISTS "packingListItemPacked owner changes" ON public."packingListItemPacked";
CREATE POLICY "packingListItemPacked owner changes" ON public."packingListItemPacked"
    FOR UPDATE TO authenticated
    USING ("userId" = auth.uid()::text)
    WITH CHECK ("userId" = auth.uid()::text AND public.is_packing_entry_member("entryId"));

-- Personal items: the member's own; the list is replaced by replace_packing_personal_entries, a tick is
-- written on the row.
GRANT SELECT ON public."packingListPersonalEntriesData" TO authenticated;
GRANT UPDATE (packed) ON public."packingListPersonalEntriesData" TO authenticated;

DROP POLICY IF EXISTS "packingListPersonalEntriesData owner read" ON public."packingListPersonalEntriesData";
CREATE POLICY "packingListPersonalEntriesData owner read" ON public."packingListPersonalEntriesData"
    FOR SELECT TO authenticated
    USING ("userId" = auth.uid()::text AND public.is_cruise_member("cruisesId"));

DROP POLICY IF EXISTS "packingListPersonalEntriesData owner ticks" ON public."packingListPersonalEntriesData";
CREATE POLICY "packingListPersonalEntriesData owner ticks" ON public."packingListPersonalEntriesData"
    FOR UPDATE TO authenticated
    USING ("userId" = auth.uid()::text AND public.is_cruise_member("cruisesId"))
    WITH CHECK ("userId" = auth.uid()::text AND public.is_cruise_member("cruisesId"));

-- Catalogue lists: the owner renames and deletes (the items go with the list); save_packing_list_catalog
-- writes them; shared lists are read by everybody signed in.
GRANT SELECT, DELETE ON public."packingListDataCatalog" TO authenticated;
GRANT UPDATE (name) ON public."packingListDataCatalog" TO authenticated;
GRANT SELECT ON public."packingListEntriesDataCatalog" TO authenticated;

DROP POLICY IF EXISTS "packingListDataCatalog read" ON public."packingListDataCatalog";
CREATE POLICY "packingListDataCatalog read" ON public."packingListDataCatalog"
    FOR SELECT TO authenticated
    USING ("userId" = auth.uid()::text OR shared);

DROP POLICY IF EXISTS "packingListDataCatalog owner changes" ON public."packingListDataCatalog";
CREATE POLICY "packingListDataCatalog owner changes" ON public."packingListDataCatalog"
    FOR UPDATE TO authenticated
    USING ("userId" = auth.uid()::text)
    WITH CHECK ("userId" = auth.uid()::text);

DROP POLICY IF EXISTS "packingListDataCatalog owner removes" ON public."packingListDataCatalog";
CREATE POLICY "packingListDataCatalog owner removes" ON public."packingListDataCatalog"
    FOR DELETE TO authenticated
    USING ("userId" = auth.uid()::text);

DROP POLICY IF EXISTS "packingListEntriesDataCatalog read" ON public."packingListEntriesDataCatalog";
CREATE POLICY "packingListEntriesDataCatalog read" ON public."packingListEntriesDataCatalog"
    FOR SELECT TO authenticated
    USING (public.may_read_packing_list_catalog("packingListId"));

-- ---------------------------------------------------------------------------------------------- procedures

-- The items of `p_items` (a JSON array of objects with "id", "name", "note") as rows of one list: position is
-- the index in the array; elements without an id are left out.
CREATE OR REPLACE FUNCTION public.packing_items_of(p_items jsonb)
    RETURNS TABLE (id text, name text, note text, "position" integer)
    LANGUAGE sql
    IMMUTABLE
    SET search_path = ''
AS $$
    SELECT i.value ->> 'id', coalesce(i.value ->> 'name', ''), coalesce(i.value ->> 'note', ''),
           (i.ordinality - 1)::integer
    FROM jsonb_array_elements(CASE WHEN jsonb_typeof(p_items) = 'array' THEN p_items ELSE '[]'::jsonb END)
         WITH ORDINALITY AS i (value, ordinality)
    WHERE jsonb_typeof(i.value) = 'object' AND nullif(i.value ->> 'id', '') IS NOT NULL
$$;

REVOKE ALL ON FUNCTION public.packing_items_of(jsonb) FROM PUBLIC, anon, authenticated;

-- A cruise's packing list with its items, in one transaction, by a skipper of the cruise: the header is
-- upserted, items kept by id are updated in place (their ticks stay), items no longer listed are deleted
-- (their ticks with them) and new ones inserted.
CREATE OR REPLACE FUNCTION public.save_packing_list(p_list jsonb) RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    list_id text := CASE WHEN jsonb_typeof(p_list) = 'object' THEN nullif(p_list ->> 'id', '') END;
    cruise text := CASE WHEN jsonb_typeof(p_list) = 'object' THEN nullif(p_list ->> 'cruisesId', '') END;
    items jsonb := CASE WHEN jsonb_typeof(p_list) = 'object' THEN p_list -> 'entries' END;
BEGIN
    IF auth.uid() IS NULL OR NOT coalesce(public.is_cruise_skipper(cruise), false) THEN
        RAISE EXCEPTION 'the packing list of cruise % is written by a skipper', cruise USING ERRCODE = '42501';
    END IF;
    IF list_id IS NULL THEN
        RAISE EXCEPTION 'the packing list has no id' USING ERRCODE = '22023';
    END IF;
    IF EXISTS (SELECT 1 FROM public."packingListData" WHERE id = list_id AND "cruisesId" <> cruise) THEN
        RAISE EXCEPTION 'packing list % belongs to another cruise', list_id USING ERRCODE = '42501';
    END IF;
    IF EXISTS (SELECT 1 FROM public.packing_items_of(items) AS p
               JOIN public."packingListEntriesData" AS e ON e.id = p.id
               WHERE e."packingListId" <> list_id) THEN
        RAISE EXCEPTION 'an item of packing list % belongs to another list', list_id USING ERRCODE = '42501';
    END IF;

    INSERT INTO public."packingListData" (id, "cruisesId", name, description, "sourceCatalogId")
    VALUES (list_id, cruise, coalesce(p_list ->> 'name', ''), coalesce(p_list ->> 'description', ''),
            nullif(p_list ->> 'sourceCatalogId', ''))
    ON CONFLICT (id) DO UPDATE
    SET name = EXCLUDED.name, description = EXCLUDED.description, "sourceCatalogId" = EXCLUDED."sourceCatalogId";

    DELETE FROM public."packingListEntriesData" AS e
    WHERE e."packingListId" = list_id AND NOT EXISTS (SELECT 1 FROM public.packing_items_of(items) AS p WHERE p.id = e.id);
    INSERT INTO public."packingListEntriesData" (id, "packingListId", name, note, position)
    SELECT p.id, list_id, p.name, p.note, p.position FROM public.packing_items_of(items) AS p
    ON CONFLICT (id) DO UPDATE SET name = EXCLUDED.name, note = EXCLUDED.note, position = EXCLUDED.position;
END
$$;

-- Replaces the cruise's packing list by a copy of a catalogue list the caller may read (own or shared), in one
-- transaction, by a skipper of the cruise: every list of the cruise goes (with its items and their ticks), the
-- copy gets fresh ids and names its source. Answers the new list with its items; null, with nothing changed,
-- when there is no such catalogue list for the caller.
CREATE OR REPLACE FUNCTION public.assign_packing_list_from_catalog(p_catalog_list_id text, p_cruise_id text)
    RETURNS jsonb
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    source public."packingListDataCatalog";
    list_id text := gen_random_uuid()::text;
BEGIN
    IF auth.uid() IS NULL OR NOT coalesce(public.is_cruise_skipper(p_cruise_id), false) THEN
        RAISE EXCEPTION 'the packing list of cruise % is written by a skipper', p_cruise_id USING ERRCODE = '42501';
    END IF;
    SELECT * INTO source FROM public."packingListDataCatalog"
    WHERE id = p_catalog_list_id AND ("userId" = auth.uid()::text OR shared);
    IF NOT FOUND THEN
        RETURN NULL;
    END IF;

    DELETE FROM public."packingListData" WHERE "cruisesId" = p_cruise_id;
    INSERT INTO public."packingListData" (id, "cruisesId", name, description, "sourceCatalogId")
    VALUES (list_id, p_cruise_id, source.name, source.description, source.id);
    INSERT INTO public."packingListEntriesData" (id, "packingListId", name, note, position)
    SELECT gen_random_uuid()::text, list_id, c.name, c.note,
           (row_number() OVER (ORDER BY c.position, c.created_at, c.id) - 1)::integer
    FROM public."packingListEntriesDataCatalog" AS c
    WHERE c."packingListId" = source.id;

    RETURN jsonb_build_object(
        'id', list_id, 'cruisesId', p_cruise_id, 'name', source.name, 'description', source.description,
        'sourceCatalogId', source.id,
        'entries', coalesce((SELECT jsonb_agg(jsonb_build_object('id', e.id, 'name', e.name, 'note', e.note)
                                              ORDER BY e.position)
                             FROM public."packingListEntriesData" AS e WHERE e."packingListId" = list_id),
                            '[]'::jsonb));
END
$$;

-- The caller's personal items of a cruise they sail in, replaced by `p_entries` in one transaction (items kept
-- by id are updated in place); a failure keeps the stored ones.
CREATE OR REPLACE FUNCTION public.replace_packing_personal_entries(p_cruise_id text, p_user_id text, p_entries jsonb)
    RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    caller text := auth.uid()::text;
BEGIN
    IF caller IS NULL OR p_user_id IS DISTINCT FROM caller
       OR NOT coalesce(public.is_cruise_member(p_cruise_id), false) THEN
        RAISE EXCEPTION 'personal packing items are written by their owner in the crew' USING ERRCODE = '42501';
    END IF;
    IF EXISTS (SELECT 1 FROM public.packing_items_of(p_entries) AS p
               JOIN public."packingListPersonalEntriesData" AS e ON e.id = p.id
               WHERE e."cruisesId" <> p_cruise_id OR e."userId" <> caller) THEN
        RAISE EXCEPTION 'a personal packing item belongs to another list' USING ERRCODE = '42501';
    END IF;

    DELETE FROM public."packingListPersonalEntriesData" AS e
    WHERE e."cruisesId" = p_cruise_id AND e."userId" = caller
      AND NOT EXISTS (SELECT 1 FROM public.packing_items_of(p_entries) AS p WHERE p.id = e.id);
    INSERT INTO public."packingListPersonalEntriesData" (id, "cruisesId", "userId", name, note, position, packed)
    SELECT p.id, p_cruise_id, caller, p.name, p.note, p.position,
           coalesce((SELECT (i.value ->> 'packed')::boolean FROM jsonb_array_elements(p_entries) AS i (value)
                     WHERE jsonb_typeof(i.value) = 'object' AND i.value ->> 'id' = p.id LIMIT 1), false)
    FROM public.packing_items_of(p_entries) AS p
    ON CONFLICT (id) DO UPDATE
    SET name = EXCLUDED.name, note = EXCLUDED.note, position = EXCLUDED.position, packed = EXCLUDED.packed;
END
$$;

-- A user's ticks on the given items of a cruise's lists, or the user's personal items of the cruise: removed
-- by the user, or by a skipper once the user has left the crew. Anybody else is refused (42501).
CREATE OR REPLACE FUNCTION public.may_remove_packing_data_of(p_cruise_id text, p_user_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL
       AND ((p_user_id = auth.uid()::text AND coalesce(public.is_cruise_member(p_cruise_id), false))
            OR (coalesce(public.is_cruise_skipper(p_cruise_id), false)
                AND NOT public.is_cruise_member_user(p_cruise_id, p_user_id)))
$$;

REVOKE ALL ON FUNCTION public.may_remove_packing_data_of(text, text) FROM PUBLIC, anon, authenticated;

CREATE OR REPLACE FUNCTION public.delete_packing_ticks_for_user(p_cruise_id text, p_user_id text, p_entry_ids text[])
    RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF NOT public.may_remove_packing_data_of(p_cruise_id, p_user_id) THEN
        RAISE EXCEPTION 'the ticks of % are removed only by their owner or a skipper', p_user_id
            USING ERRCODE = '42501';
    END IF;
    DELETE FROM public."packingListItemPacked" AS t
    WHERE t."userId" = p_user_id
      AND t."entryId" = ANY (coalesce(p_entry_ids, ARRAY[]::text[]))
      AND public.packing_entry_cruise_id(t."entryId") = p_cruise_id;
END
$$;

CREATE OR REPLACE FUNCTION public.delete_packing_personal_entries_for_user(p_cruise_id text, p_user_id text)
    RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF NOT public.may_remove_packing_data_of(p_cruise_id, p_user_id) THEN
        RAISE EXCEPTION 'the personal packing items of % are removed only by their owner or a skipper', p_user_id
            USING ERRCODE = '42501';
    END IF;
    DELETE FROM public."packingListPersonalEntriesData" WHERE "cruisesId" = p_cruise_id AND "userId" = p_user_id;
END
$$;

-- A catalogue list with its items, in one transaction; the owner is the caller, whatever the payload says.
-- Items kept by id are updated in place.
CREATE OR REPLACE FUNCTION public.save_packing_list_catalog(p_list jsonb) RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    caller uuid := auth.uid();
    list_id text := CASE WHEN jsonb_typeof(p_list) = 'object' THEN nullif(p_list ->> 'id', '') END;
    items jsonb := CASE WHEN jsonb_typeof(p_list) = 'object' THEN p_list -> 'entries' END;
BEGIN
    IF caller IS NULL THEN
        RAISE EXCEPTION 'not signed in' USING ERRCODE = '42501';
    END IF;
    IF list_id IS NULL THEN
        RAISE EXCEPTION 'the packing list has no id' USING ERRCODE = '22023';
    END IF;
    IF EXISTS (SELECT 1 FROM public."packingListDataCatalog" WHERE id = list_id AND "userId" <> caller::text) THEN
        RAISE EXCEPTION 'packing list % belongs to another user', list_id USING ERRCODE = '42501';
    END IF;
    IF EXISTS (SELECT 1 FROM public.packing_items_of(items) AS p
               JOIN public."packingListEntriesDataCatalog" AS e ON e.id = p.id
               WHERE e."packingListId" <> list_id) THEN
        RAISE EXCEPTION 'an item of packing list % belongs to another list', list_id USING ERRCODE = '42501';
    END IF;

    INSERT INTO public."packingListDataCatalog" (id, "userId", name, description, shared)
    VALUES (list_id, caller::text, coalesce(p_list ->> 'name', ''), coalesce(p_list ->> 'description', ''),
            coalesce((p_list ->> 'shared')::boolean, false))
    ON CONFLICT (id) DO UPDATE
    SET name = EXCLUDED.name, description = EXCLUDED.description, shared = EXCLUDED.shared;

    DELETE FROM public."packingListEntriesDataCatalog" AS e
    WHERE e."packingListId" = list_id AND NOT EXISTS (SELECT 1 FROM public.packing_items_of(items) AS p WHERE p.id = e.id);
    INSERT INTO public."packingListEntriesDataCatalog" (id, "packingListId", name, note, position)
    SELECT p.id, list_id, p.name, p.note, p.position FROM public.packing_items_of(items) AS p
    ON CONFLICT (id) DO UPDATE SET name = EXCLUDED.name, note = EXCLUDED.note, position = EXCLUDED.position;
END
$$;

REVOKE ALL ON FUNCTION public.save_packing_list(jsonb), public.assign_packing_list_from_catalog(text, text),
    public.replace_packing_personal_entries(text, text, jsonb),
    public.delete_packing_ticks_for_user(text, text, text[]),
    public.delete_packing_personal_entries_for_user(text, text), public.save_packing_list_catalog(jsonb)
    FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.save_packing_list(jsonb), public.assign_packing_list_from_catalog(text, text),
    public.replace_packing_personal_entries(text, text, jsonb),
    public.delete_packing_ticks_for_user(text, text, text[]),
    public.delete_packing_personal_entries_for_user(text, text), public.save_packing_list_catalog(jsonb)
    TO authenticated, service_role;
