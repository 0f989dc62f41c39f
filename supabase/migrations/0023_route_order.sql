-- The route replacement keeps the caller's order of the routes.
--
-- A split stores the second part as a new route, and taking a joined route apart stores its parts as new
-- routes. New routes used to be appended at the end of the cruise's list, so that the stored order (and with it
-- the colours and indices of the routes) differed from the map's after a reload.
--
-- replace_cruise_routes takes an optional fourth argument p_order: the ids of the cruise's routes in the order
-- the caller keeps them (at most 5000). A route that the call stores for the first time then goes right after
-- the nearest route before it in p_order that was stored already, or first when there is none; the new routes
-- behind one such route keep their order of p_order. Routes that were stored already never move, whatever the
-- order says, so that routes another device added meanwhile stay where they are; p_order neither adds nor
-- drops a route, and a new route it does not name is appended as before. Without p_order (as older clients call
-- the procedure, with three arguments) every new route is appended.
--
-- Everything else is as in 0021: only the cruise's skippers, at most 500 routes and 500 removed ids a call,
-- each route's text kept exactly, the cruise row written once (and not at all when nothing changed).

DROP FUNCTION public.replace_cruise_routes(text, json, text[]);

CREATE FUNCTION public.replace_cruise_routes(p_cruise_id text, p_routes json, p_removed_ids text[],
                                             p_order text[] DEFAULT NULL)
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
    fresh boolean[];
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
    IF cardinality(p_order) > 5000 THEN
        RAISE EXCEPTION 'too many route ids in the order (at most 5000)' USING ERRCODE = '22023';
    END IF;

    SELECT "polylineRoutes" INTO stored FROM public."cruisesData" WHERE id = p_cruise_id FOR UPDATE;
    routes := coalesce(nullif(btrim(coalesce(stored, '')), ''), '[]')::json;
    IF json_typeof(routes) <> 'array' THEN
        RAISE EXCEPTION 'the stored routes of cruise % are not a list', p_cruise_id USING ERRCODE = '22023';
    END IF;
    SELECT coalesce(array_agg(e.value::text ORDER BY e.ord), '{}'),
           coalesce(array_agg(CASE WHEN json_typeof(e.value) = 'object' THEN e.value ->> 'polylineId' END
                              ORDER BY e.ord), '{}'),
           coalesce(array_agg(false), '{}')
    INTO parts, ids, fresh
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
            fresh := fresh || true;
        ELSE
            parts[places[1]] := route::text;
            IF cardinality(places) > 1 THEN
                SELECT array_agg(u.part ORDER BY u.ord), array_agg(u.id ORDER BY u.ord),
                       array_agg(u.is_new ORDER BY u.ord)
                INTO parts, ids, fresh
                FROM unnest(parts, ids, fresh) WITH ORDINALITY AS u (part, id, is_new, ord)
                WHERE u.ord = places[1] OR u.id IS DISTINCT FROM route_id;
            END IF;
        END IF;
    END LOOP;

    IF cardinality(removed) > 0 THEN
        SELECT coalesce(array_agg(u.part ORDER BY u.ord), '{}'), coalesce(array_agg(u.id ORDER BY u.ord), '{}'),
               coalesce(array_agg(u.is_new ORDER BY u.ord), '{}')
        INTO parts, ids, fresh
        FROM unnest(parts, ids, fresh) WITH ORDINALITY AS u (part, id, is_new, ord)
        WHERE u.id IS NULL OR NOT u.id = ANY (removed);
    END IF;

    -- Each new route that p_order names follows the route stored before the call that precedes it there most
    -- closely: walking the named routes in the caller's order, every route stored before starts a run, and the
    -- new routes of a run go right behind the route that started it (those of the run before any stored route
    -- go first). Routes stored before keep their places; new routes p_order does not name stay at the end.
    IF p_order IS NOT NULL AND true = ANY (fresh) THEN
        SELECT coalesce(array_agg(s.part ORDER BY s.anchor, s.is_new, s.place, s.ord), '{}')
        INTO parts
        FROM (SELECT r.part, r.ord, r.is_new, r.place,
                     CASE WHEN NOT r.is_new THEN r.ord
                          WHEN r.place IS NULL THEN 2147483647
                          WHEN r.run = 0 THEN 0
                          ELSE first_value(r.ord) OVER (PARTITION BY r.run ORDER BY r.place NULLS LAST, r.ord)
                     END AS anchor
              FROM (SELECT l.part, l.ord, l.is_new, l.place,
                           count(*) FILTER (WHERE NOT l.is_new AND l.place IS NOT NULL)
                               OVER (ORDER BY l.place NULLS LAST, l.ord) AS run
                    FROM (SELECT u.part, u.ord, u.is_new, o.place
                          FROM unnest(parts, ids, fresh) WITH ORDINALITY AS u (part, id, is_new, ord)
                          LEFT JOIN (SELECT t.id, min(t.place) AS place
                                     FROM unnest(p_order) WITH ORDINALITY AS t (id, place)
                                     GROUP BY t.id) AS o ON o.id = u.id) AS l) AS r) AS s;
    END IF;

    result := '[' || array_to_string(parts, ',') || ']';
    IF result IS DISTINCT FROM stored THEN
        UPDATE public."cruisesData" SET "polylineRoutes" = result WHERE id = p_cruise_id;
    END IF;
    RETURN result;
END
$$;

REVOKE ALL ON FUNCTION public.replace_cruise_routes(text, json, text[], text[]) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.replace_cruise_routes(text, json, text[], text[]) TO authenticated;
