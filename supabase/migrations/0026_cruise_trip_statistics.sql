-- A cruise's trip statistics ("totalDistance" in nautical miles, "avgSpeed" in knots, "totalEngineHours" in
-- hours) are the server's: derived from the cruise's logbook entries and renewed whenever an entry is added,
-- changed or removed, whichever road the change takes (an entry never moves to another cruise: its id is
-- bound to its cruise's logbook folders). Clients no longer write them: a direct update of these columns is
-- refused, and the whole-cruise save (or any other write of the row) keeps the derived values whatever it
-- sends.
--
-- The figures:
-- * total distance: the sum of the entries' "distanceTravelled";
-- * total engine hours: the sum of the entries' "machineRunningTime";
-- * average speed: the distance under way over the time under way. An entry stores its day's distance and its
--   average speed, so its time under way is distance / speed; entries without a speed (or without a
--   distance) add no time and leave the average alone. No entry under way gives 0.
-- A value that is not a positive finite number (0, negative, NaN, infinite) counts as 0.

-- ---------------------------------------------------------------------------------------------- figures

CREATE OR REPLACE FUNCTION public.cruise_trip_statistics(p_cruise_id text,
                                                         OUT total_distance double precision,
                                                         OUT avg_speed double precision,
                                                         OUT total_engine_hours double precision)
    LANGUAGE sql
    STABLE
    SET search_path = ''
AS $$
    WITH entry AS (
        SELECT CASE WHEN l."distanceTravelled" > 0 AND l."distanceTravelled" < 'Infinity'::double precision
                    THEN l."distanceTravelled" ELSE 0 END AS distance,
               CASE WHEN l.speed > 0 AND l.speed < 'Infinity'::double precision THEN l.speed ELSE 0 END AS speed,
               CASE WHEN l."machineRunningTime" > 0 AND l."machineRunningTime" < 'Infinity'::double precision
                    THEN l."machineRunningTime" ELSE 0 END AS engine_hours
        FROM public."logbookData" AS l
        WHERE l."cruisesId" = p_cruise_id
    )
    SELECT coalesce(sum(distance), 0),
           coalesce(sum(distance) FILTER (WHERE distance > 0 AND speed > 0)
                    / nullif(sum(distance / speed) FILTER (WHERE distance > 0 AND speed > 0), 0), 0),
           coalesce(sum(engine_hours), 0)
    FROM entry
$$;

REVOKE ALL ON FUNCTION public.cruise_trip_statistics(text) FROM PUBLIC, anon, authenticated;

-- ---------------------------------------------------------------------------------------------- cruise row

-- Every write of a cruise row carries the derived figures, so whatever a write sends for them has no effect.
CREATE OR REPLACE FUNCTION public.cruises_data_trip_statistics() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    SELECT s.total_distance, s.avg_speed, s.total_engine_hours
    INTO NEW."totalDistance", NEW."avgSpeed", NEW."totalEngineHours"
    FROM public.cruise_trip_statistics(NEW.id) AS s;
    RETURN NEW;
END
$$;

REVOKE ALL ON FUNCTION public.cruises_data_trip_statistics() FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS cruises_data_trip_statistics ON public."cruisesData";
CREATE TRIGGER cruises_data_trip_statistics
    BEFORE INSERT OR UPDATE ON public."cruisesData"
    FOR EACH ROW EXECUTE FUNCTION public.cruises_data_trip_statistics();

REVOKE UPDATE ("totalDistance", "avgSpeed", "totalEngineHours") ON public."cruisesData" FROM authenticated;

-- ---------------------------------------------------------------------------------------------- entries

-- Renews a cruise's figures. The cruise row is locked before the entries are summed, so that of two entry
-- writes at the same time the later one sums the earlier one's entry too. The row is written only when a
-- figure changes (each write reaches the crews' devices). A cruise that is gone (a cascading delete) is left.
CREATE OR REPLACE FUNCTION public.cruise_renew_trip_statistics(p_cruise_id text) RETURNS void
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
BEGIN
    PERFORM 1 FROM public."cruisesData" WHERE id = p_cruise_id FOR UPDATE;
    IF NOT FOUND THEN
        RETURN;
    END IF;
    UPDATE public."cruisesData" AS c
    SET "totalDistance" = s.total_distance, "avgSpeed" = s.avg_speed, "totalEngineHours" = s.total_engine_hours
    FROM public.cruise_trip_statistics(p_cruise_id) AS s
    WHERE c.id = p_cruise_id
      AND (c."totalDistance", c."avgSpeed", c."totalEngineHours")
          IS DISTINCT FROM (s.total_distance, s.avg_speed, s.total_engine_hours);
END
$$;

REVOKE ALL ON FUNCTION public.cruise_renew_trip_statistics(text) FROM PUBLIC, anon, authenticated;

CREATE OR REPLACE FUNCTION public.logbook_data_trip_statistics() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    PERFORM public.cruise_renew_trip_statistics(CASE WHEN TG_OP = 'DELETE' THEN OLD."cruisesId"
                                                     ELSE NEW."cruisesId" END);
    RETURN NULL;
END
$$;

REVOKE ALL ON FUNCTION public.logbook_data_trip_statistics() FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS "logbookData trip statistics" ON public."logbookData";
CREATE TRIGGER "logbookData trip statistics"
    AFTER INSERT OR DELETE OR UPDATE OF "distanceTravelled", speed, "machineRunningTime"
    ON public."logbookData"
    FOR EACH ROW EXECUTE FUNCTION public.logbook_data_trip_statistics();

-- ---------------------------------------------------------------------------------------------- stored cruises

-- The cruises stored so far get their figures from the entries they hold.
UPDATE public."cruisesData" AS c
SET "totalDistance" = s.total_distance, "avgSpeed" = s.avg_speed, "totalEngineHours" = s.total_engine_hours
FROM public."cruisesData" AS k
     CROSS JOIN LATERAL public.cruise_trip_statistics(k.id) AS s
WHERE c.id = k.id
  AND (c."totalDistance", c."avgSpeed", c."totalEngineHours")
      IS DISTINCT FROM (s.total_distance, s.avg_speed, s.total_engine_hours);
