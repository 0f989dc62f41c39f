-- Internal helpers stay internal.
--
-- The functions that map an id to its cruise, or tell whether some user sails in some cruise, answer for any
-- id and any user. Row rules only ever need the caller's own membership, so they ask through the predicates
-- below (which answer for the caller alone and run with their owner's rights); the mapping functions are then
-- executable only by their owner, the service role and the SECURITY DEFINER functions that use them.

-- ---------------------------------------------------------------------------------------------- predicates

-- The caller is a member of the cruise of the shopping list.
CREATE OR REPLACE FUNCTION public.is_shopping_list_member(p_list_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT coalesce(public.is_cruise_member(public.shopping_list_cruise_id(p_list_id)), false)
$$;

-- The caller is a member of the cruise of the recipe.
CREATE OR REPLACE FUNCTION public.is_recipe_member(p_recipe_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT coalesce(public.is_cruise_member(public.recipe_cruise_id(p_recipe_id)), false)
$$;

REVOKE ALL ON FUNCTION public.is_shopping_list_member(text), public.is_recipe_member(text)
    FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.is_shopping_list_member(text), public.is_recipe_member(text)
    TO authenticated, service_role;

-- ---------------------------------------------------------------------------------------------- row rules

DROP POLICY IF EXISTS "shoppingListEntriesData members read" ON public."shoppingListEntriesData";
CREATE POLICY "shoppingListEntriesData members read" ON public."shoppingListEntriesData"
    FOR SELECT TO authenticated
    USING (public.is_shopping_list_member("shoppingListId"));

DROP POLICY IF EXISTS "shoppingListEntriesData members add" ON public."shoppingListEntriesData";
CREATE POLICY "shoppingListEntriesData members add" ON public."shoppingListEntriesData"
    FOR INSERT TO authenticated
    WITH CHECK (public.is_shopping_list_member("shoppingListId"));

DROP POLICY IF EXISTS "shoppingListEntriesData members change" ON public."shoppingListEntriesData";
CREATE POLICY "shoppingListEntriesData members change" ON public."shoppingListEntriesData"
    FOR UPDATE TO authenticated
    USING (public.is_shopping_list_member("shoppingListId"))
    WITH CHECK (public.is_shopping_list_member("shoppingListId"));

DROP POLICY IF EXISTS "shoppingListEntriesData members remove" ON public."shoppingListEntriesData";
CREATE POLICY "shoppingListEntriesData members remove" ON public."shoppingListEntriesData"
    FOR DELETE TO authenticated
    USING (public.is_shopping_list_member("shoppingListId"));

DROP POLICY IF EXISTS "recipeShoppingListEntriesData members read" ON public."recipeShoppingListEntriesData";
CREATE POLICY "recipeShoppingListEntriesData members read" ON public."recipeShoppingListEntriesData"
    FOR SELECT TO authenticated
    USING (public.is_recipe_member("recipeId"));

-- ---------------------------------------------------------------------------------------------- privileges

REVOKE ALL ON FUNCTION public.ships_cash_cruise_id(text), public.shopping_list_cruise_id(text),
    public.recipe_cruise_id(text), public.logbook_folder_cruise_id(text), public.diary_entry_cruise_id(text),
    public.logbook_file_cruise_id(text, text), public.is_cruise_member_user(text, text),
    public.is_support_account(text)
    FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.ships_cash_cruise_id(text), public.shopping_list_cruise_id(text),
    public.recipe_cruise_id(text), public.logbook_folder_cruise_id(text), public.diary_entry_cruise_id(text),
    public.logbook_file_cruise_id(text, text), public.is_cruise_member_user(text, text),
    public.is_support_account(text)
    TO service_role;

-- Functions of later migrations are not executable by the API roles until a migration grants it.
ALTER DEFAULT PRIVILEGES REVOKE EXECUTE ON FUNCTIONS FROM PUBLIC;
ALTER DEFAULT PRIVILEGES IN SCHEMA public REVOKE EXECUTE ON FUNCTIONS FROM anon, authenticated;
