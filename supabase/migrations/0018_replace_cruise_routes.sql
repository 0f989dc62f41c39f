-- Several route changes of one cruise in one transaction.
--
-- Who may do what: as with the single-route procedures, only the cruise's skippers change its routes; anybody
-- else is refused with 42501 and nothing changes.
--
-- replace_cruise_routes stores every route of p_routes (a route with the same "polylineId" is replaced where it
-- stands, a new one is appended) and then removes every route named in p_removed_ids. The routes keep their
-- text exactly, as with upsert_cruise_route. A merge stores the joined route and removes its sources, a split
-- or a take-apart stores the parts and removes the whole: either all of it is stored or nothing is. Answers the
-- cruise's whole route-list text after the change.

CREATE OR REPLACE FUNCTION public.replace_cruise_routes(p_cruise_id text, p_routes json, p_removed_ids text[])
    RETURNS text
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    route json;
    route_id text;
    result text;
BEGIN
    IF NOT public.is_cruise_skipper(p_cruise_id) THEN
        RAISE EXCEPTION 'only skippers change the routes of cruise %', p_cruise_id USING ERRCODE = '42501';
    END IF;
    IF p_routes IS NOT NULL AND json_typeof(p_routes) <> 'array' THEN
        RAISE EXCEPTION 'the routes are not a list' USING ERRCODE = '22023';
    END IF;
    SELECT coalesce("polylineRoutes", '') INTO result FROM public."cruisesData" WHERE id = p_cruise_id FOR UPDATE;
    FOR route IN SELECT e.value FROM json_array_elements(coalesce(p_routes, '[]'::json)) WITH ORDINALITY AS e (value, ord)
                 ORDER BY e.ord LOOP
        result := public.cruise_route_change(p_cruise_id, 'upsert', route, NULL);
    END LOOP;
    FOREACH route_id IN ARRAY coalesce(p_removed_ids, '{}'::text[]) LOOP
        result := public.cruise_route_change(p_cruise_id, 'delete', NULL, route_id);
    END LOOP;
    RETURN result;
END
$$;

REVOKE ALL ON FUNCTION public.replace_cruise_routes(text, json, text[]) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.replace_cruise_routes(text, json, text[]) TO authenticated;
