-- Planned routes with their waypoints, the place save of the place details, and the live route shares.
--
-- Who may do what:
-- * A planned route belongs to a cruise: the cruise's members read it, its skippers write and delete it
--   (public.is_cruise_member, public.is_cruise_skipper). A waypoint goes with its route's cruise. Deleting a
--   route deletes its waypoints.
-- * A place is saved through sync_place_data in the caller's name: a cruise's place only by that cruise's
--   skippers, a place without cruise by the user who stored it first. Anything else is refused with 42501.
-- * A live share belongs to the user named in "userId" (always the caller: a trigger puts auth.uid() into it).
--   Only that user reads and updates it; knowing the token gives nobody else anything.
-- * The harbour database keeps its shared rules.

-- ---------------------------------------------------------------------------------------------- tables

CREATE TABLE IF NOT EXISTS public."plannedRoute" (
    id text PRIMARY KEY,
    "cruisesId" text NOT NULL REFERENCES public."cruisesData" (id) ON DELETE CASCADE,
    name text NOT NULL DEFAULT '',
    "creationDateTime" timestamptz,
    -- {"weather": [{"lat", "lng"}, …], "tide": [{"lat", "lng"}, …]}
    "queryMarkers" jsonb NOT NULL DEFAULT '{}'::jsonb,
    updated_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "plannedRoute_cruisesId_idx" ON public."plannedRoute" ("cruisesId");

-- "sequenceIndex" orders the waypoints of a route. It is not unique: an insertion renumbers the following
-- waypoints one row at a time, so two rows may share a value for a moment.
CREATE TABLE IF NOT EXISTS public."plannedRoutePoint" (
    id text PRIMARY KEY,
    "plannedRouteId" text NOT NULL REFERENCES public."plannedRoute" (id) ON DELETE CASCADE,
    "sequenceIndex" integer NOT NULL DEFAULT 0,
    latitude double precision NOT NULL DEFAULT 0,
    longitude double precision NOT NULL DEFAULT 0,
    "distanceNmFromPrevious" double precision NOT NULL DEFAULT 0,
    -- The harbour or anchorage the waypoint was made from; null for none.
    "maritimeLocationId" text,
    name text NOT NULL DEFAULT '',
    note text NOT NULL DEFAULT '',
    updated_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "plannedRoutePoint_plannedRouteId_idx"
    ON public."plannedRoutePoint" ("plannedRouteId", "sequenceIndex");

-- One row per live share, keyed by its token. The device of the owner writes the state; a web map outside
-- the application shows it.
CREATE TABLE IF NOT EXISTS public."routeShares" (
    token text PRIMARY KEY,
    "userId" uuid NOT NULL DEFAULT auth.uid() REFERENCES auth.users (id) ON DELETE CASCADE,
    "cruisesId" text NOT NULL REFERENCES public."cruisesData" (id) ON DELETE CASCADE,
    "startedAt" timestamptz,
    lat double precision,
    lng double precision,
    "speedKn" double precision NOT NULL DEFAULT 0,
    "distanceNm" double precision NOT NULL DEFAULT 0,
    -- The shared track in the encoded polyline form.
    polyline text NOT NULL DEFAULT '',
    ended boolean NOT NULL DEFAULT false,
    "expiresAt" timestamptz,
    "updatedAt" timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "routeShares_userId_idx" ON public."routeShares" ("userId");

-- ---------------------------------------------------------------------------------------------- triggers

DO $$
DECLARE
    target text;
BEGIN
    FOREACH target IN ARRAY ARRAY['plannedRoute', 'plannedRoutePoint'] LOOP
        EXECUTE format('DROP TRIGGER IF EXISTS touch_updated_at ON public.%I', target);
        EXECUTE format('CREATE TRIGGER touch_updated_at BEFORE UPDATE ON public.%I '
                       'FOR EACH ROW EXECUTE FUNCTION public.touch_updated_at()', target);
    END LOOP;
END
$$;

CREATE OR REPLACE FUNCTION public.route_shares_owner() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
BEGIN
    -- The service role (no auth.uid()) keeps what it writes.
    IF auth.uid() IS NOT NULL THEN
        NEW."userId" := auth.uid();
    END IF;
    RETURN NEW;
END
$$;

REVOKE ALL ON FUNCTION public.route_shares_owner() FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS route_shares_owner ON public."routeShares";
CREATE TRIGGER route_shares_owner
    BEFORE INSERT OR UPDATE ON public."routeShares"
    FOR EACH ROW EXECUTE FUNCTION public.route_shares_owner();

-- ---------------------------------------------------------------------------------------------- who is who

-- The caller is a member of the cruise of the planned route.
CREATE OR REPLACE FUNCTION public.is_planned_route_member(p_route_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT coalesce((SELECT public.is_cruise_member(r."cruisesId") FROM public."plannedRoute" AS r
                     WHERE r.id = p_route_id), false)
$$;

-- The caller has skipper rights on the cruise of the planned route.
CREATE OR REPLACE FUNCTION public.is_planned_route_skipper(p_route_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT coalesce((SELECT public.is_cruise_skipper(r."cruisesId") FROM public."plannedRoute" AS r
                     WHERE r.id = p_route_id), false)
$$;

REVOKE ALL ON FUNCTION public.is_planned_route_member(text), public.is_planned_route_skipper(text)
    FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.is_planned_route_member(text), public.is_planned_route_skipper(text)
    TO authenticated, service_role;

-- ---------------------------------------------------------------------------------------------- places

-- Saves one place (the place payload of the application) in the caller's name. A stored place of a cruise is
-- changed by that cruise's skippers, a stored place without cruise by the user who stored it first; a new
-- place of a cruise is added by its skippers, a new place without cruise by anybody signed in. A place keeps
-- its cruise once it has one.
CREATE OR REPLACE FUNCTION public.sync_place_data(p_place jsonb) RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    place_id text := nullif(p_place ->> 'id', '');
    given_cruise text := nullif(p_place ->> 'cruisesId', '');
    stored public."placeData";
BEGIN
    IF auth.uid() IS NULL THEN
        RAISE EXCEPTION 'sign in to save a place' USING ERRCODE = '42501';
    END IF;
    IF jsonb_typeof(p_place) IS DISTINCT FROM 'object' OR place_id IS NULL THEN
        RAISE EXCEPTION 'the place has no id' USING ERRCODE = '22023';
    END IF;
    SELECT * INTO stored FROM public."placeData" WHERE id = place_id FOR UPDATE;
    IF FOUND AND stored."cruisesId" IS NULL AND stored."userId" IS DISTINCT FROM auth.uid() THEN
        RAISE EXCEPTION 'place % belongs to somebody else', place_id USING ERRCODE = '42501';
    END IF;
    IF coalesce(stored."cruisesId", given_cruise) IS NOT NULL
       AND NOT coalesce(public.is_cruise_skipper(coalesce(stored."cruisesId", given_cruise)), false) THEN
        RAISE EXCEPTION 'place % belongs to a cruise of other skippers', place_id USING ERRCODE = '42501';
    END IF;
    PERFORM public.cruise_sync_place(given_cruise, p_place);
END
$$;

REVOKE ALL ON FUNCTION public.sync_place_data(jsonb) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.sync_place_data(jsonb) TO authenticated;

-- ---------------------------------------------------------------------------------------------- row rules

ALTER TABLE public."plannedRoute" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."plannedRoutePoint" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."routeShares" ENABLE ROW LEVEL SECURITY;

REVOKE ALL ON public."plannedRoute", public."plannedRoutePoint", public."routeShares" FROM PUBLIC, anon, authenticated;
GRANT ALL ON public."plannedRoute", public."plannedRoutePoint", public."routeShares" TO service_role;

-- Routes and waypoints are upserted by id: the key is among the columns a client may write.
GRANT SELECT, DELETE ON public."plannedRoute", public."plannedRoutePoint" TO authenticated;
GRANT INSERT (id, "cruisesId", name, "creationDateTime", "queryMarkers"),
      UPDATE (id, "cruisesId", name, "creationDateTime", "queryMarkers")
    ON public."plannedRoute" TO authenticated;
GRANT INSERT (id, "plannedRouteId", "sequenceIndex", latitude, longitude, "distanceNmFromPrevious",
              "maritimeLocationId", name, note),
      UPDATE (id, "plannedRouteId", "sequenceIndex", latitude, longitude, "distanceNmFromPrevious",
              "maritimeLocationId", name, note)
    ON public."plannedRoutePoint" TO authenticated;

DROP POLICY IF EXISTS "plannedRoute members read" ON public."plannedRoute";
CREATE POLICY "plannedRoute members read" ON public."plannedRoute"
    FOR SELECT TO authenticated
    USING (public.is_cruise_member("cruisesId"));

DROP POLICY IF EXISTS "plannedRoute skippers add" ON public."plannedRoute";
CREATE POLICY "plannedRoute skippers add" ON public."plannedRoute"
    FOR INSERT TO authenticated
    WITH CHECK (public.is_cruise_skipper("cruisesId"));

DROP POLICY IF EXISTS "plannedRoute skippers change" ON public."plannedRoute";
CREATE POLICY "plannedRoute skippers change" ON public."plannedRoute"
    FOR UPDATE TO authenticated
    USING (public.is_cruise_skipper("cruisesId"))
    WITH CHECK (public.is_cruise_skipper("cruisesId"));

DROP POLICY IF EXISTS "plannedRoute skippers remove" ON public."plannedRoute";
CREATE POLICY "plannedRoute skippers remove" ON public."plannedRoute"
    FOR DELETE TO authenticated
    USING (public.is_cruise_skipper("cruisesId"));

DROP POLICY IF EXISTS "plannedRoutePoint members read" ON public."plannedRoutePoint";
CREATE POLICY "plannedRoutePoint members read" ON public."plannedRoutePoint"
    FOR SELECT TO authenticated
    USING (public.is_planned_route_member("plannedRouteId"));

DROP POLICY IF EXISTS "plannedRoutePoint skippers add" ON public."plannedRoutePoint";
CREATE POLICY "plannedRoutePoint skippers add" ON public."plannedRoutePoint"
    FOR INSERT TO authenticated
    WITH CHECK (public.is_planned_route_skipper("plannedRouteId"));

DROP POLICY IF EXISTS "plannedRoutePoint skippers change" ON public."plannedRoutePoint";
CREATE POLICY "plannedRoutePoint skippers change" ON public."plannedRoutePoint"
    FOR UPDATE TO authenticated
    USING (public.is_planned_route_skipper("plannedRouteId"))
    WITH CHECK (public.is_planned_route_skipper("plannedRouteId"));

DROP POLICY IF EXISTS "plannedRoutePoint skippers remove" ON public."plannedRoutePoint";
CREATE POLICY "plannedRoutePoint skippers remove" ON public."plannedRoutePoint"
    FOR DELETE TO authenticated
    USING (public.is_planned_route_skipper("plannedRouteId"));

-- Shares: the owner reads them and writes their state; token, owner and cruise stay as the share was made.
GRANT SELECT ON public."routeShares" TO authenticated;
GRANT UPDATE ("startedAt", lat, lng, "speedKn", "distanceNm", polyline, ended, "expiresAt", "updatedAt")
    ON public."routeShares" TO authenticated;

DROP POLICY IF EXISTS "routeShares owner read" ON public."routeShares";
CREATE POLICY "routeShares owner read" ON public."routeShares"
    FOR SELECT TO authenticated
    USING ("userId" = auth.uid());

DROP POLICY IF EXISTS "routeShares owner change" ON public."routeShares";
CREATE POLICY "routeShares owner change" ON public."routeShares"
    FOR UPDATE TO authenticated
    USING ("userId" = auth.uid())
    WITH CHECK ("userId" = auth.uid());
