-- Shopping lists and recipes: each user's catalogue of reusable shopping lists and recipes, the procedures
-- that save and delete lists and recipes, and the rights of the crew on a cruise's lists and recipes.
--
-- Catalogue rows belong to their owner ("userId"), who reads and writes them; every other signed-in user reads
-- the rows whose header is shared. On a cruise, skippers write everything; a crew member who is not a skipper
-- ticks any entry and changes a list's category assignments, but changes or deletes only the entries they
-- added and only the recipes they cook. Triggers hold those rules, so the whole-cruise save obeys them too.

-- ---------------------------------------------------------------------------------------------- catalogue

CREATE TABLE IF NOT EXISTS public."shoppingListDataCatalog" (
    id text PRIMARY KEY,
    "userId" text NOT NULL,
    name text NOT NULL DEFAULT '',
    shared boolean NOT NULL DEFAULT false,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "shoppingListDataCatalog_userId_idx" ON public."shoppingListDataCatalog" ("userId");

CREATE TABLE IF NOT EXISTS public."shoppingListEntriesDataCatalog" (
    id text PRIMARY KEY,
    "shoppingListId" text NOT NULL REFERENCES public."shoppingListDataCatalog" (id) ON DELETE CASCADE,
    name text NOT NULL DEFAULT '',
    amount text NOT NULL DEFAULT '',
    unit text NOT NULL DEFAULT '',
    "customUnit" text NOT NULL DEFAULT '',
    "shoppingCategory" text,
    created_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "shoppingListEntriesDataCatalog_list_idx"
    ON public."shoppingListEntriesDataCatalog" ("shoppingListId");

CREATE TABLE IF NOT EXISTS public."recipeCatalogData" (
    id text PRIMARY KEY,
    "userId" text NOT NULL,
    name text NOT NULL DEFAULT '',
    description text NOT NULL DEFAULT '',
    shared boolean NOT NULL DEFAULT false,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "recipeCatalogData_userId_idx" ON public."recipeCatalogData" ("userId");

CREATE TABLE IF NOT EXISTS public."recipeCatalogShoppingListEntriesData" (
    id text PRIMARY KEY,
    "recipeId" text NOT NULL REFERENCES public."recipeCatalogData" (id) ON DELETE CASCADE,
    name text NOT NULL DEFAULT '',
    amount text NOT NULL DEFAULT '',
    unit text NOT NULL DEFAULT '',
    "customUnit" text NOT NULL DEFAULT '',
    "shoppingCategory" text,
    created_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "recipeCatalogShoppingListEntriesData_recipe_idx"
    ON public."recipeCatalogShoppingListEntriesData" ("recipeId");

DO $$
DECLARE
    target text;
BEGIN
    FOREACH target IN ARRAY ARRAY['shoppingListDataCatalog', 'recipeCatalogData'] LOOP
        EXECUTE format('DROP TRIGGER IF EXISTS touch_updated_at ON public.%I', target);
        EXECUTE format('CREATE TRIGGER touch_updated_at BEFORE UPDATE ON public.%I '
                       'FOR EACH ROW EXECUTE FUNCTION public.touch_updated_at()', target);
    END LOOP;
END
$$;

-- The caller owns the catalogue header, or it is shared (for the row rules of the entries).
CREATE OR REPLACE FUNCTION public.may_read_shopping_list_catalog(p_list_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL
       AND EXISTS (SELECT 1 FROM public."shoppingListDataCatalog"
                   WHERE id = p_list_id AND ("userId" = auth.uid()::text OR shared))
$$;

CREATE OR REPLACE FUNCTION public.owns_shopping_list_catalog(p_list_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL
       AND EXISTS (SELECT 1 FROM public."shoppingListDataCatalog" WHERE id = p_list_id AND "userId" = auth.uid()::text)
$$;

CREATE OR REPLACE FUNCTION public.may_read_recipe_catalog(p_recipe_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL
       AND EXISTS (SELECT 1 FROM public."recipeCatalogData"
                   WHERE id = p_recipe_id AND ("userId" = auth.uid()::text OR shared))
$$;

GRANT EXECUTE ON FUNCTION public.may_read_shopping_list_catalog(text), public.owns_shopping_list_catalog(text),
    public.may_read_recipe_catalog(text)
    TO authenticated, service_role;

ALTER TABLE public."shoppingListDataCatalog" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."shoppingListEntriesDataCatalog" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."recipeCatalogData" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."recipeCatalogShoppingListEntriesData" ENABLE ROW LEVEL SECURITY;

REVOKE ALL ON public."shoppingListDataCatalog", public."shoppingListEntriesDataCatalog", public."recipeCatalogData",
    public."recipeCatalogShoppingListEntriesData"
    FROM PUBLIC, anon, authenticated;
GRANT ALL ON public."shoppingListDataCatalog", public."shoppingListEntriesDataCatalog", public."recipeCatalogData",
    public."recipeCatalogShoppingListEntriesData"
    TO service_role;

GRANT SELECT, DELETE ON public."shoppingListDataCatalog" TO authenticated;
GRANT INSERT (id, "userId", name, shared), UPDATE (id, "userId", name, shared)
    ON public."shoppingListDataCatalog" TO authenticated;

DROP POLICY IF EXISTS "shoppingListDataCatalog read" ON public."shoppingListDataCatalog";
CREATE POLICY "shoppingListDataCatalog read" ON public."shoppingListDataCatalog"
    FOR SELECT TO authenticated
    USING ("userId" = auth.uid()::text OR shared);

DROP POLICY IF EXISTS "shoppingListDataCatalog owner adds" ON public."shoppingListDataCatalog";
CREATE POLICY "shoppingListDataCatalog owner adds" ON public."shoppingListDataCatalog"
    FOR INSERT TO authenticated
    WITH CHECK ("userId" = auth.uid()::text);

DROP POLICY IF EXISTS "shoppingListDataCatalog owner changes" ON public."shoppingListDataCatalog";
CREATE POLICY "shoppingListDataCatalog owner changes" ON public."shoppingListDataCatalog"
    FOR UPDATE TO authenticated
    USING ("userId" = auth.uid()::text)
    WITH CHECK ("userId" = auth.uid()::text);

DROP POLICY IF EXISTS "shoppingListDataCatalog owner removes" ON public."shoppingListDataCatalog";
CREATE POLICY "shoppingListDataCatalog owner removes" ON public."shoppingListDataCatalog"
    FOR DELETE TO authenticated
    USING ("userId" = auth.uid()::text);

GRANT SELECT, DELETE ON public."shoppingListEntriesDataCatalog" TO authenticated;
GRANT INSERT (id, "shoppingListId", name, amount, unit, "customUnit", "shoppingCategory"),
    UPDATE (id, "shoppingListId", name, amount, unit, "customUnit", "shoppingCategory")
    ON public."shoppingListEntriesDataCatalog" TO authenticated;

DROP POLICY IF EXISTS "shoppingListEntriesDataCatalog read" ON public."shoppingListEntriesDataCatalog";
CREATE POLICY "shoppingListEntriesDataCatalog read" ON public."shoppingListEntriesDataCatalog"
    FOR SELECT TO authenticated
    USING (public.may_read_shopping_list_catalog("shoppingListId"));

DROP POLICY IF EXISTS "shoppingListEntriesDataCatalog owner adds" ON public."shoppingListEntriesDataCatalog";
CREATE POLICY "shoppingListEntriesDataCatalog owner adds" ON public."shoppingListEntriesDataCatalog"
    FOR INSERT TO authenticated
    WITH CHECK (public.owns_shopping_list_catalog("shoppingListId"));

DROP POLICY IF EXISTS "shoppingListEntriesDataCatalog owner changes" ON public."shoppingListEntriesDataCatalog";
CREATE POLICY "shoppingListEntriesDataCatalog owner changes" ON public."shoppingListEntriesDataCatalog"
    FOR UPDATE TO authenticated
    USING (public.owns_shopping_list_catalog("shoppingListId"))
    WITH CHECK (public.owns_shopping_list_catalog("shoppingListId"));

DROP POLICY IF EXISTS "shoppingListEntriesDataCatalog owner removes" ON public."shoppingListEntriesDataCatalog";
CREATE POLICY "shoppingListEntriesDataCatalog owner removes" ON public."shoppingListEntriesDataCatalog"
    FOR DELETE TO authenticated
    USING (public.owns_shopping_list_catalog("shoppingListId"));

-- Catalogue recipes are written by sync_recipe_catalog_data; the owner deletes them directly.
GRANT SELECT, DELETE ON public."recipeCatalogData" TO authenticated;
GRANT SELECT ON public."recipeCatalogShoppingListEntriesData" TO authenticated;

DROP POLICY IF EXISTS "recipeCatalogData read" ON public."recipeCatalogData";
CREATE POLICY "recipeCatalogData read" ON public."recipeCatalogData"
    FOR SELECT TO authenticated
    USING ("userId" = auth.uid()::text OR shared);

DROP POLICY IF EXISTS "recipeCatalogData owner removes" ON public."recipeCatalogData";
CREATE POLICY "recipeCatalogData owner removes" ON public."recipeCatalogData"
    FOR DELETE TO authenticated
    USING ("userId" = auth.uid()::text);

DROP POLICY IF EXISTS "recipeCatalogShoppingListEntriesData read" ON public."recipeCatalogShoppingListEntriesData";
CREATE POLICY "recipeCatalogShoppingListEntriesData read" ON public."recipeCatalogShoppingListEntriesData"
    FOR SELECT TO authenticated
    USING (public.may_read_recipe_catalog("recipeId"));

-- A catalogue recipe with its ingredients, in one transaction; the owner is the caller. The ingredients follow
-- the payload; with p_allow_empty false an empty ingredient list keeps the stored ones.
CREATE OR REPLACE FUNCTION public.sync_recipe_catalog_data(p_allow_empty boolean, p_recipe jsonb, p_user_id text)
    RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    caller uuid := auth.uid();
    recipe_id text := CASE WHEN jsonb_typeof(p_recipe) = 'object' THEN nullif(p_recipe ->> 'id', '') END;
    entries jsonb := CASE WHEN jsonb_typeof(p_recipe -> 'entries') = 'array' THEN p_recipe -> 'entries'
                          ELSE '[]'::jsonb END;
BEGIN
    IF caller IS NULL OR p_user_id IS DISTINCT FROM caller::text THEN
        RAISE EXCEPTION 'a catalogue recipe is saved by its owner' USING ERRCODE = '42501';
    END IF;
    IF recipe_id IS NULL THEN
        RAISE EXCEPTION 'the recipe has no id' USING ERRCODE = '22023';
    END IF;
    IF EXISTS (SELECT 1 FROM public."recipeCatalogData" WHERE id = recipe_id AND "userId" <> caller::text) THEN
        RAISE EXCEPTION 'recipe % belongs to another user', recipe_id USING ERRCODE = '42501';
    END IF;

    INSERT INTO public."recipeCatalogData" (id, "userId", name, description, shared)
    VALUES (recipe_id, caller::text, coalesce(p_recipe ->> 'name', ''), coalesce(p_recipe ->> 'description', ''),
            coalesce((p_recipe ->> 'shared')::boolean, false))
    ON CONFLICT (id) DO UPDATE
    SET name = EXCLUDED.name, description = EXCLUDED.description, shared = EXCLUDED.shared;

    IF jsonb_array_length(entries) = 0 AND NOT coalesce(p_allow_empty, false) THEN
        RETURN;
    END IF;
    IF EXISTS (SELECT 1 FROM jsonb_array_elements(entries) AS p (value)
               JOIN public."recipeCatalogShoppingListEntriesData" AS e ON e.id = p.value ->> 'id'
               WHERE e."recipeId" <> recipe_id) THEN
        RAISE EXCEPTION 'an ingredient of recipe % belongs to another recipe', recipe_id USING ERRCODE = '42501';
    END IF;
    DELETE FROM public."recipeCatalogShoppingListEntriesData" WHERE "recipeId" = recipe_id;
    INSERT INTO public."recipeCatalogShoppingListEntriesData" (id, "recipeId", name, amount, unit, "customUnit",
                                                               "shoppingCategory")
    SELECT p.value ->> 'id', recipe_id, coalesce(p.value ->> 'name', ''), coalesce(p.value ->> 'amount', ''),
           coalesce(p.value ->> 'unit', ''), coalesce(p.value ->> 'customUnit', ''), p.value ->> 'shoppingCategory'
    FROM jsonb_array_elements(entries) AS p (value)
    WHERE jsonb_typeof(p.value) = 'object' AND nullif(p.value ->> 'id', '') IS NOT NULL;
END
$$;

-- A catalogue shopping list with its entries, in one transaction; the owner is the caller. The entries
-- follow the payload.
CREATE OR REPLACE FUNCTION public.sync_shopping_list_catalog(p_list jsonb) RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    caller uuid := auth.uid();
    list_id text := CASE WHEN jsonb_typeof(p_list) = 'object' THEN nullif(p_list ->> 'id', '') END;
    entries jsonb := CASE WHEN jsonb_typeof(p_list -> 'entries') = 'array' THEN p_list -> 'entries'
                          ELSE '[]'::jsonb END;
BEGIN
    IF caller IS NULL THEN
        RAISE EXCEPTION 'not signed in' USING ERRCODE = '42501';
    END IF;
    IF list_id IS NULL THEN
        RAISE EXCEPTION 'the shopping list has no id' USING ERRCODE = '22023';
    END IF;
    IF EXISTS (SELECT 1 FROM public."shoppingListDataCatalog" WHERE id = list_id AND "userId" <> caller::text) THEN
        RAISE EXCEPTION 'shopping list % belongs to another user', list_id USING ERRCODE = '42501';
    END IF;
    IF EXISTS (SELECT 1 FROM jsonb_array_elements(entries) AS p (value)
               JOIN public."shoppingListEntriesDataCatalog" AS e ON e.id = p.value ->> 'id'
               WHERE e."shoppingListId" <> list_id) THEN
        RAISE EXCEPTION 'an entry of shopping list % belongs to another list', list_id USING ERRCODE = '42501';
    END IF;

    INSERT INTO public."shoppingListDataCatalog" (id, "userId", name, shared)
    VALUES (list_id, caller::text, coalesce(p_list ->> 'name', ''), coalesce((p_list ->> 'shared')::boolean, false))
    ON CONFLICT (id) DO UPDATE SET name = EXCLUDED.name, shared = EXCLUDED.shared;

    DELETE FROM public."shoppingListEntriesDataCatalog" WHERE "shoppingListId" = list_id;
    INSERT INTO public."shoppingListEntriesDataCatalog" (id, "shoppingListId", name, amount, unit, "customUnit",
                                                         "shoppingCategory")
    SELECT p.value ->> 'id', list_id, coalesce(p.value ->> 'name', ''), coalesce(p.value ->> 'amount', ''),
           coalesce(p.value ->> 'unit', ''), coalesce(p.value ->> 'customUnit', ''), p.value ->> 'shoppingCategory'
    FROM jsonb_array_elements(entries) AS p (value)
    WHERE jsonb_typeof(p.value) = 'object' AND nullif(p.value ->> 'id', '') IS NOT NULL;
END
$$;

-- ---------------------------------------------------------------------------------------------- crew rights

-- A crew member who is not a skipper: adds entries (as their own), ticks any entry, changes or deletes only
-- the entries they added. Requests without a user (the service role) are not checked.
CREATE OR REPLACE FUNCTION public.shopping_entry_rights() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    caller text := auth.uid()::text;
    row_list text := CASE WHEN TG_OP = 'DELETE' THEN OLD."shoppingListId" ELSE NEW."shoppingListId" END;
BEGIN
    -- An entry moved to another list is judged on both lists: a skipper of the new one is no skipper of the old.
    IF caller IS NULL
       OR (public.is_cruise_skipper(public.shopping_list_cruise_id(row_list))
           AND (TG_OP <> 'UPDATE'
                OR public.is_cruise_skipper(public.shopping_list_cruise_id(OLD."shoppingListId")))) THEN
        RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
    END IF;
    -- The list is gone: the entry goes with it, and the list's own rule has judged that.
    IF TG_OP = 'DELETE' AND NOT EXISTS (SELECT 1 FROM public."shoppingListData" WHERE id = OLD."shoppingListId") THEN
        RETURN OLD;
    END IF;
    IF TG_OP = 'INSERT' THEN
        -- An upsert of a stored entry is judged by its update.
        IF NOT EXISTS (SELECT 1 FROM public."shoppingListEntriesData" WHERE id = NEW.id) THEN
            NEW."addedByUserId" := caller;
        END IF;
        RETURN NEW;
    END IF;
    IF OLD."addedByUserId" IS NOT DISTINCT FROM caller THEN
        RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
    END IF;
    IF TG_OP = 'DELETE' THEN
        RAISE EXCEPTION 'shopping entry % was added by another crew member', OLD.id USING ERRCODE = '42501';
    END IF;
    IF (NEW."shoppingListId", NEW.name, NEW.amount, NEW.unit, NEW."customUnit", NEW."shoppingCategory",
        NEW."recipeId", NEW."listLocked", NEW."addedByUserId")
       IS DISTINCT FROM (OLD."shoppingListId", OLD.name, OLD.amount, OLD.unit, OLD."customUnit",
                         OLD."shoppingCategory", OLD."recipeId", OLD."listLocked", OLD."addedByUserId") THEN
        RAISE EXCEPTION 'shopping entry % was added by another crew member', OLD.id USING ERRCODE = '42501';
    END IF;
    RETURN NEW;
END
$$;

-- A crew member who is not a skipper changes only the category assignments of a stored list.
CREATE OR REPLACE FUNCTION public.shopping_list_rights() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF auth.uid() IS NULL OR public.is_cruise_skipper(OLD."cruisesId") THEN
        RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
    END IF;
    -- The cruise is gone: its lists go with it.
    IF TG_OP = 'DELETE' AND NOT EXISTS (SELECT 1 FROM public."cruisesData" WHERE id = OLD."cruisesId") THEN
        RETURN OLD;
    END IF;
    IF TG_OP = 'DELETE' THEN
        RAISE EXCEPTION 'shopping list % is removed by a skipper', OLD.id USING ERRCODE = '42501';
    END IF;
    IF (NEW."cruisesId", NEW.name) IS DISTINCT FROM (OLD."cruisesId", OLD.name) THEN
        RAISE EXCEPTION 'shopping list % is changed by a skipper', OLD.id USING ERRCODE = '42501';
    END IF;
    RETURN NEW;
END
$$;

-- A crew member who is not a skipper adds only recipes they cook and changes only the name and description of a recipe
-- they cook; its cook, cook's name, sharing and time stay. Other recipes stay as stored.
CREATE OR REPLACE FUNCTION public.recipe_rights() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    caller text := auth.uid()::text;
    cruise text := CASE WHEN TG_OP = 'INSERT' THEN NEW."cruisesId" ELSE OLD."cruisesId" END;
BEGIN
    IF caller IS NULL OR public.is_cruise_skipper(cruise) THEN
        RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
    END IF;
    IF TG_OP = 'INSERT' THEN
        IF nullif(NEW."userId", '') IS NOT DISTINCT FROM caller THEN
            RETURN NEW;
        END IF;
        RAISE EXCEPTION 'recipes of cruise % are added by a skipper or their cook', cruise USING ERRCODE = '42501';
    ELSIF TG_OP = 'DELETE' AND NOT EXISTS (SELECT 1 FROM public."cruisesData" WHERE id = OLD."cruisesId") THEN
        RETURN OLD;
    ELSIF TG_OP = 'DELETE' THEN
        RAISE EXCEPTION 'recipe % is removed by a skipper', OLD.id USING ERRCODE = '42501';
    END IF;
    IF nullif(OLD."userId", '') IS NOT DISTINCT FROM caller THEN
        NEW."cruisesId" := OLD."cruisesId";
        NEW."userId" := OLD."userId";
        NEW."userName" := OLD."userName";
        NEW.shared := OLD.shared;
        NEW."cookingDateTime" := OLD."cookingDateTime";
        RETURN NEW;
    END IF;
    IF (NEW."cruisesId", NEW."userId", NEW."userName", NEW.name, NEW.description, NEW.shared, NEW."cookingDateTime")
       IS DISTINCT FROM (OLD."cruisesId", OLD."userId", OLD."userName", OLD.name, OLD.description, OLD.shared,
                         OLD."cookingDateTime") THEN
        RAISE EXCEPTION 'recipe % is cooked by another crew member', OLD.id USING ERRCODE = '42501';
    END IF;
    RETURN NEW;
END
$$;

-- The ingredients of a recipe are changed by a skipper of its cruise or by its cook.
CREATE OR REPLACE FUNCTION public.may_change_recipe_ingredients(p_recipe_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT coalesce(public.is_cruise_skipper(public.recipe_cruise_id(p_recipe_id)), false)
        OR EXISTS (SELECT 1 FROM public."recipeData"
                   WHERE id = p_recipe_id AND nullif("userId", '') = auth.uid()::text)
$$;

REVOKE ALL ON FUNCTION public.may_change_recipe_ingredients(text) FROM PUBLIC, anon, authenticated;

-- The ingredients of a recipe are changed by a skipper or by its cook; one moved to another recipe is judged on
-- both.
CREATE OR REPLACE FUNCTION public.recipe_ingredient_rights() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    caller text := auth.uid()::text;
    recipe text := CASE WHEN TG_OP = 'DELETE' THEN OLD."recipeId" ELSE NEW."recipeId" END;
BEGIN
    IF caller IS NULL
       OR (public.may_change_recipe_ingredients(recipe)
           AND (TG_OP <> 'UPDATE' OR public.may_change_recipe_ingredients(OLD."recipeId"))) THEN
        RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
    END IF;
    -- The recipe is gone: its ingredients go with it.
    IF TG_OP = 'DELETE' AND NOT EXISTS (SELECT 1 FROM public."recipeData" WHERE id = OLD."recipeId") THEN
        RETURN OLD;
    END IF;
    IF TG_OP = 'INSERT' AND EXISTS (SELECT 1 FROM public."recipeShoppingListEntriesData" WHERE id = NEW.id) THEN
        -- An upsert of a stored ingredient is judged by its update.
        RETURN NEW;
    END IF;
    IF TG_OP = 'UPDATE'
       AND (NEW."recipeId", NEW.name, NEW.amount, NEW.unit, NEW."customUnit", NEW."shoppingCategory",
            NEW."bookedOnShoppingList")
           IS NOT DISTINCT FROM (OLD."recipeId", OLD.name, OLD.amount, OLD.unit, OLD."customUnit",
                                 OLD."shoppingCategory", OLD."bookedOnShoppingList") THEN
        RETURN NEW;
    END IF;
    RAISE EXCEPTION 'the ingredients of recipe % are changed by its cook', recipe USING ERRCODE = '42501';
END
$$;

REVOKE ALL ON FUNCTION public.shopping_entry_rights(), public.shopping_list_rights(), public.recipe_rights(),
    public.recipe_ingredient_rights()
    FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS shopping_entry_rights ON public."shoppingListEntriesData";
CREATE TRIGGER shopping_entry_rights
    BEFORE INSERT OR UPDATE OR DELETE ON public."shoppingListEntriesData"
    FOR EACH ROW EXECUTE FUNCTION public.shopping_entry_rights();

DROP TRIGGER IF EXISTS shopping_list_rights ON public."shoppingListData";
CREATE TRIGGER shopping_list_rights
    BEFORE UPDATE OR DELETE ON public."shoppingListData"
    FOR EACH ROW EXECUTE FUNCTION public.shopping_list_rights();

DROP TRIGGER IF EXISTS recipe_rights ON public."recipeData";
CREATE TRIGGER recipe_rights
    BEFORE INSERT OR UPDATE OR DELETE ON public."recipeData"
    FOR EACH ROW EXECUTE FUNCTION public.recipe_rights();

DROP TRIGGER IF EXISTS recipe_ingredient_rights ON public."recipeShoppingListEntriesData";
CREATE TRIGGER recipe_ingredient_rights
    BEFORE INSERT OR UPDATE OR DELETE ON public."recipeShoppingListEntriesData"
    FOR EACH ROW EXECUTE FUNCTION public.recipe_ingredient_rights();

-- Shopping lists of the whole-cruise save. As before, with one change: a stored entry keeps its stored
-- "purchased", so that a save from a device that has not seen a tick never takes it back (ticks are written
-- on the entry itself).
CREATE OR REPLACE FUNCTION public.cruise_sync_shopping_lists(p_cruise_id text, p_lists jsonb) RETURNS void
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
DECLARE
    list jsonb;
    list_id text;
    entry jsonb;
    entry_id text;
BEGIN
    IF jsonb_typeof(p_lists) IS DISTINCT FROM 'array' THEN
        RETURN;
    END IF;
    FOR list IN SELECT value FROM jsonb_array_elements(p_lists) LOOP
        list_id := nullif(list ->> 'id', '');
        CONTINUE WHEN jsonb_typeof(list) IS DISTINCT FROM 'object' OR list_id IS NULL;
        IF EXISTS (SELECT 1 FROM public."shoppingListData" WHERE id = list_id AND "cruisesId" <> p_cruise_id) THEN
            RAISE EXCEPTION 'shopping list % belongs to another cruise', list_id USING ERRCODE = '42501';
        END IF;
        INSERT INTO public."shoppingListData" AS l (id, "cruisesId", name)
        VALUES (list_id, p_cruise_id, coalesce(list ->> 'name', ''))
        ON CONFLICT (id) DO UPDATE SET name = CASE WHEN list ? 'name' THEN EXCLUDED.name ELSE l.name END;

        CONTINUE WHEN jsonb_typeof(list -> 'entries') IS DISTINCT FROM 'array';
        FOR entry IN SELECT value FROM jsonb_array_elements(list -> 'entries') LOOP
            entry_id := nullif(entry ->> 'id', '');
            CONTINUE WHEN jsonb_typeof(entry) IS DISTINCT FROM 'object' OR entry_id IS NULL;
            IF EXISTS (SELECT 1 FROM public."shoppingListEntriesData" AS e
                       WHERE e.id = entry_id
                         AND public.shopping_list_cruise_id(e."shoppingListId") <> p_cruise_id) THEN
                RAISE EXCEPTION 'shopping entry % belongs to another cruise', entry_id USING ERRCODE = '42501';
            END IF;
            INSERT INTO public."shoppingListEntriesData" AS e (id, "shoppingListId", name, amount, unit,
                                                               "customUnit", "shoppingCategory", "recipeId",
                                                               purchased, "listLocked")
            VALUES (entry_id, list_id, coalesce(entry ->> 'name', ''), coalesce(entry ->> 'amount', ''),
                    coalesce(entry ->> 'unit', ''), coalesce(entry ->> 'customUnit', ''),
                    entry ->> 'shoppingCategory', nullif(entry ->> 'recipeId', ''),
                    coalesce((entry ->> 'purchased')::boolean, false), coalesce((entry ->> 'listLocked')::boolean, false))
            ON CONFLICT (id) DO UPDATE
            SET "shoppingListId" = EXCLUDED."shoppingListId",
                name = EXCLUDED.name,
                amount = EXCLUDED.amount,
                unit = EXCLUDED.unit,
                "customUnit" = EXCLUDED."customUnit",
                "shoppingCategory" = EXCLUDED."shoppingCategory",
                "recipeId" = EXCLUDED."recipeId",
                "listLocked" = CASE WHEN entry ? 'listLocked' THEN EXCLUDED."listLocked" ELSE e."listLocked" END;
        END LOOP;
    END LOOP;
END
$$;

REVOKE ALL ON FUNCTION public.cruise_sync_shopping_lists(text, jsonb), public.cruise_sync_recipes(text, jsonb)
    FROM PUBLIC, anon, authenticated, service_role;

-- Recipes of the whole-cruise save. As before, with one change: a new recipe is written in one insert with
-- its cook, so that the crew rights below judge the recipe as it is meant to be stored.
CREATE OR REPLACE FUNCTION public.cruise_sync_recipes(p_cruise_id text, p_recipes jsonb) RETURNS void
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
DECLARE
    recipe jsonb;
    recipe_id text;
    cook text;
    entry jsonb;
    entry_id text;
    stored public."recipeData";
    wanted public."recipeData";
    is_new boolean;
BEGIN
    IF jsonb_typeof(p_recipes) IS DISTINCT FROM 'array' THEN
        RETURN;
    END IF;
    FOR recipe IN SELECT value FROM jsonb_array_elements(p_recipes) LOOP
        recipe_id := nullif(recipe ->> 'id', '');
        CONTINUE WHEN jsonb_typeof(recipe) IS DISTINCT FROM 'object' OR recipe_id IS NULL;
        SELECT * INTO stored FROM public."recipeData" WHERE id = recipe_id FOR UPDATE;
        is_new := NOT FOUND;
        IF NOT is_new AND stored."cruisesId" <> p_cruise_id THEN
            RAISE EXCEPTION 'recipe % belongs to another cruise', recipe_id USING ERRCODE = '42501';
        END IF;
        wanted := jsonb_populate_record(stored, recipe - 'id' - 'cruisesId' - 'created_at' - 'updated_at');
        cook := nullif(wanted."userId", '');
        IF cook IS DISTINCT FROM nullif(stored."userId", '')
           AND cook IS NOT NULL
           AND NOT EXISTS (SELECT 1 FROM public."crewData" WHERE "cruisesId" = p_cruise_id AND "userId"::text = cook)
           AND NOT EXISTS (SELECT 1 FROM public."cruisesData" WHERE id = p_cruise_id AND "creatorId"::text = cook) THEN
            RAISE EXCEPTION 'the cook of recipe % is not in the crew', recipe_id USING ERRCODE = '42501';
        END IF;
        IF is_new THEN
            INSERT INTO public."recipeData" (id, "cruisesId", "userId", "userName", name, description, shared,
                                             "cookingDateTime")
            VALUES (recipe_id, p_cruise_id, cook, coalesce(wanted."userName", ''), coalesce(wanted.name, ''),
                    coalesce(wanted.description, ''), coalesce(wanted.shared, false), wanted."cookingDateTime");
        ELSE
            UPDATE public."recipeData"
            SET "userId" = cook,
                "userName" = coalesce(wanted."userName", ''),
                name = coalesce(wanted.name, ''),
                description = coalesce(wanted.description, ''),
                shared = coalesce(wanted.shared, stored.shared),
                "cookingDateTime" = wanted."cookingDateTime"
            WHERE id = recipe_id;
        END IF;

        CONTINUE WHEN jsonb_typeof(recipe -> 'entries') IS DISTINCT FROM 'array';
        DELETE FROM public."recipeShoppingListEntriesData" AS e
        WHERE e."recipeId" = recipe_id
          AND NOT EXISTS (SELECT 1 FROM jsonb_array_elements(recipe -> 'entries') AS p (value)
                          WHERE p.value ->> 'id' = e.id);
        FOR entry IN SELECT value FROM jsonb_array_elements(recipe -> 'entries') LOOP
            entry_id := nullif(entry ->> 'id', '');
            CONTINUE WHEN jsonb_typeof(entry) IS DISTINCT FROM 'object' OR entry_id IS NULL;
            IF EXISTS (SELECT 1 FROM public."recipeShoppingListEntriesData" AS e
                       WHERE e.id = entry_id AND public.recipe_cruise_id(e."recipeId") <> p_cruise_id) THEN
                RAISE EXCEPTION 'ingredient % belongs to another cruise', entry_id USING ERRCODE = '42501';
            END IF;
            INSERT INTO public."recipeShoppingListEntriesData" (id, "recipeId", name, amount, unit, "customUnit",
                                                                "shoppingCategory", "bookedOnShoppingList")
            VALUES (entry_id, recipe_id, coalesce(entry ->> 'name', ''), coalesce(entry ->> 'amount', ''),
                    coalesce(entry ->> 'unit', ''), coalesce(entry ->> 'customUnit', ''), entry ->> 'shoppingCategory',
                    coalesce((entry ->> 'bookedOnShoppingList')::boolean, false))
            ON CONFLICT (id) DO UPDATE
            SET "recipeId" = EXCLUDED."recipeId",
                name = EXCLUDED.name,
                amount = EXCLUDED.amount,
                unit = EXCLUDED.unit,
                "customUnit" = EXCLUDED."customUnit",
                "shoppingCategory" = EXCLUDED."shoppingCategory",
                "bookedOnShoppingList" = EXCLUDED."bookedOnShoppingList";
        END LOOP;
    END LOOP;
END
$$;

-- ---------------------------------------------------------------------------------------------- procedures

-- One recipe of a cruise, saved on its own: the whole-cruise save's recipe part for that one recipe, under the
-- same rules (a skipper writes any recipe; its cook its name, description and ingredients).
CREATE OR REPLACE FUNCTION public.sync_recipe_for_cruise(p_cruise_id text, p_recipe jsonb) RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF auth.uid() IS NULL OR NOT coalesce(public.is_cruise_member(p_cruise_id), false) THEN
        RAISE EXCEPTION 'not a member of cruise %', p_cruise_id USING ERRCODE = '42501';
    END IF;
    IF jsonb_typeof(p_recipe) IS DISTINCT FROM 'object' OR nullif(p_recipe ->> 'id', '') IS NULL THEN
        RAISE EXCEPTION 'the recipe has no id' USING ERRCODE = '22023';
    END IF;
    PERFORM public.cruise_sync_recipes(p_cruise_id, jsonb_build_array(p_recipe));
END
$$;

-- A skipper deletes a recipe of the cruise with its ingredients.
CREATE OR REPLACE FUNCTION public.delete_recipe(p_recipe_id text) RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    cruise text := public.recipe_cruise_id(p_recipe_id);
BEGIN
    IF cruise IS NULL THEN
        RETURN;
    END IF;
    IF auth.uid() IS NULL OR NOT coalesce(public.is_cruise_skipper(cruise), false) THEN
        RAISE EXCEPTION 'recipe % is removed by a skipper', p_recipe_id USING ERRCODE = '42501';
    END IF;
    DELETE FROM public."recipeData" WHERE id = p_recipe_id;
END
$$;

-- A skipper deletes a shopping list of the cruise with its entries.
CREATE OR REPLACE FUNCTION public.delete_shopping_list(p_list_id text) RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    cruise text := public.shopping_list_cruise_id(p_list_id);
BEGIN
    IF cruise IS NULL THEN
        RETURN;
    END IF;
    IF auth.uid() IS NULL OR NOT coalesce(public.is_cruise_skipper(cruise), false) THEN
        RAISE EXCEPTION 'shopping list % is removed by a skipper', p_list_id USING ERRCODE = '42501';
    END IF;
    DELETE FROM public."shoppingListData" WHERE id = p_list_id;
END
$$;

REVOKE ALL ON FUNCTION public.sync_recipe_catalog_data(boolean, jsonb, text),
    public.sync_shopping_list_catalog(jsonb), public.sync_recipe_for_cruise(text, jsonb),
    public.delete_recipe(text), public.delete_shopping_list(text)
    FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.sync_recipe_catalog_data(boolean, jsonb, text),
    public.sync_shopping_list_catalog(jsonb), public.sync_recipe_for_cruise(text, jsonb),
    public.delete_recipe(text), public.delete_shopping_list(text)
    TO authenticated, service_role;
