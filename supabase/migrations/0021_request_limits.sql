-- One caller cannot stall or flood everybody else.
--
-- * API transactions wait at most 2 s for a lock (the stand-in sets the same limit for each request); a lock
--   wait then ends with SQLSTATE 55P03, which the application shows as a failed save.
-- * Procedures that take lists refuse longer lists than any screen sends, with 22023 (an HTTP 400): at most
--   500 routes and 500 removed route ids a call, 2000 bookings and 1000 diary entries.
-- * replace_cruise_routes builds the cruise's final route list and writes the cruise row once (and not at all
--   when nothing changed): one call is one change for every subscriber, and its cost grows with the length of
--   the list, not with its square.

ALTER ROLE authenticated SET lock_timeout = '2s';
ALTER ROLE anon SET lock_timeout = '2s';

-- ---------------------------------------------------------------------------------------------- routes

-- Stores every route of p_routes (a route with the same "polylineId" is replaced where it first stands and
-- its other copies are dropped, a new one is appended) and then removes every route named in p_removed_ids.
-- The routes keep their text exactly. Only the cruise's skippers change its routes (42501). Answers the
-- cruise's whole route-list text after the change.
CREATE OR REPLACE FUNCTION public.replace_cruise_routes(p_cruise_id text, p_routes json, p_removed_ids text[])
    RETURNS text
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    stored text;
    routes json;
    parts text[];
    ids text[];
    route json;
    route_id text;
    places integer[];
    removed text[] := array_remove(coalesce(p_removed_ids, '{}'::text[]), NULL);
    result text;
BEGIN
    IF NOT public.is_cruise_skipper(p_cruise_id) THEN
        RAISE EXCEPTION 'only skippers change the routes of cruise %', p_cruise_id USING ERRCODE = '42501';
    END IF;
    IF p_routes IS NOT NULL AND json_typeof(p_routes) <> 'array' THEN
        RAISE EXCEPTION 'the routes are not a list' USING ERRCODE = '22023';
    END IF;
    IF json_array_length(coalesce(p_routes, '[]'::json)) > 500 OR cardinality(removed) > 500 THEN
        RAISE EXCEPTION 'too many routes in one call (at most 500 routes and 500 removals)' USING ERRCODE = '22023';
    END IF;

    SELECT "polylineRoutes" INTO stored FROM public."cruisesData" WHERE id = p_cruise_id FOR UPDATE;
    routes := coalesce(nullif(btrim(coalesce(stored, '')), ''), '[]')::json;
    IF json_typeof(routes) <> 'array' THEN
        RAISE EXCEPTION 'the stored routes of cruise % are not a list', p_cruise_id USING ERRCODE = '22023';
    END IF;
    SELECT coalesce(array_agg(e.value::text ORDER BY e.ord), '{}'),
           coalesce(array_agg(CASE WHEN json_typeof(e.value) = 'object' THEN e.value ->> 'polylineId' END
                              ORDER BY e.ord), '{}')
    INTO parts, ids
    FROM json_array_elements(routes) WITH ORDINALITY AS e (value, ord);

    FOR route IN SELECT e.value FROM json_array_elements(coalesce(p_routes, '[]'::json)) WITH ORDINALITY AS e (value, ord)
                 ORDER BY e.ord LOOP
        IF json_typeof(route) IS DISTINCT FROM 'object' OR coalesce(route ->> 'polylineId', '') = '' THEN
            RAISE EXCEPTION 'the route is not an object with a polylineId' USING ERRCODE = '22023';
        END IF;
        route_id := route ->> 'polylineId';
        places := array_positions(ids, route_id);
        IF cardinality(places) = 0 THEN
            parts := parts || route::text;
            ids := ids || route_id;
        ELSE
            parts[places[1]] := route::text;
            IF cardinality(places) > 1 THEN
                SELECT array_agg(u.part ORDER BY u.ord), array_agg(u.id ORDER BY u.ord)
                INTO parts, ids
                FROM unnest(parts, ids) WITH ORDINALITY AS u (part, id, ord)
                WHERE u.ord = places[1] OR u.id IS DISTINCT FROM route_id;
            END IF;
        END IF;
    END LOOP;

    IF cardinality(removed) > 0 THEN
        SELECT coalesce(array_agg(u.part ORDER BY u.ord), '{}')
        INTO parts
        FROM unnest(parts, ids) WITH ORDINALITY AS u (part, id, ord)
        WHERE u.id IS NULL OR NOT u.id = ANY (removed);
    END IF;

    result := '[' || array_to_string(parts, ',') || ']';
    IF result IS DISTINCT FROM stored THEN
        UPDATE public."cruisesData" SET "polylineRoutes" = result WHERE id = p_cruise_id;
    END IF;
    RETURN result;
END
$$;

REVOKE ALL ON FUNCTION public.replace_cruise_routes(text, json, text[]) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.replace_cruise_routes(text, json, text[]) TO authenticated;

-- ---------------------------------------------------------------------------------------------- bookings

-- The booking-list procedure keeps its work under an internal name; the public one checks the list's length
-- first.
ALTER FUNCTION public.sync_ships_cash_movements(text, boolean, jsonb) RENAME TO ships_cash_movements_sync;
REVOKE ALL ON FUNCTION public.ships_cash_movements_sync(text, boolean, jsonb) FROM PUBLIC, anon, authenticated;

CREATE OR REPLACE FUNCTION public.sync_ships_cash_movements(p_ships_cash_id text, p_allow_empty boolean,
                                                            p_movements jsonb)
    RETURNS integer
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF jsonb_typeof(p_movements) = 'array' AND jsonb_array_length(p_movements) > 2000 THEN
        RAISE EXCEPTION 'too many bookings in one call: % (at most 2000)', jsonb_array_length(p_movements)
            USING ERRCODE = '22023';
    END IF;
    RETURN public.ships_cash_movements_sync(p_ships_cash_id, p_allow_empty, p_movements);
END
$$;

REVOKE ALL ON FUNCTION public.sync_ships_cash_movements(text, boolean, jsonb) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.sync_ships_cash_movements(text, boolean, jsonb) TO authenticated, service_role;

-- ---------------------------------------------------------------------------------------------- diary

ALTER FUNCTION public.replace_diary_entries(text, uuid, json) RENAME TO diary_entries_replace;
REVOKE ALL ON FUNCTION public.diary_entries_replace(text, uuid, json) FROM PUBLIC, anon, authenticated;

CREATE OR REPLACE FUNCTION public.replace_diary_entries(p_cruise_id text, p_user_id uuid, p_entries json)
    RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF json_typeof(p_entries) = 'array' AND json_array_length(p_entries) > 1000 THEN
        RAISE EXCEPTION 'too many diary entries in one call: % (at most 1000)', json_array_length(p_entries)
            USING ERRCODE = '22023';
    END IF;
    PERFORM public.diary_entries_replace(p_cruise_id, p_user_id, p_entries);
END
$$;

REVOKE ALL ON FUNCTION public.replace_diary_entries(text, uuid, json) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.replace_diary_entries(text, uuid, json) TO authenticated;
