-- Converting a ship's cash into another currency in one step: the cash's currency and the amount of every
-- booking change together, or nothing changes.
--
-- The skipper's device computes each booking's new amount from the daily rate of its booking day and sends
-- the whole list, each element with the `updated_at` it read. The procedure refuses
-- * "ships_cash_conflict" (40001) when the cash holds a booking the list lacks, the list names a booking the
--   cash no longer holds, or a booking's stamp differs: another device changed the cash meanwhile;
-- * "ships_cash_closed" on a closed cash;
-- * "ships_cash_compensated" while a settlement pair stands: the pair would no longer settle the converted
--   balances, and the bookings it locks may not change;
-- * "ships_cash_pending_open" while pending payments wait for their receivers: their amounts are in the old
--   currency.
-- Only skippers of the cruise convert (42501 for anybody else).

CREATE OR REPLACE FUNCTION public.convert_ships_cash_currency(p_ships_cash_id text, p_currency integer,
                                                              p_movements jsonb)
    RETURNS jsonb
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    cash public."shipsCashData";
    element jsonb;
    stored public."shipsCashMovement";
    listed integer;
    distinct_listed integer;
    held integer;
    stamps jsonb := '[]'::jsonb;
BEGIN
    IF auth.uid() IS NULL THEN
        RAISE EXCEPTION 'not signed in' USING ERRCODE = '42501';
    END IF;
    IF NOT public.is_ships_cash_skipper(p_ships_cash_id) THEN
        RAISE EXCEPTION 'only a skipper converts the ship''s cash' USING ERRCODE = '42501';
    END IF;
    IF p_currency IS NULL OR p_currency NOT BETWEEN 0 AND 7 THEN
        RAISE EXCEPTION 'not a cash currency: %', p_currency USING ERRCODE = '22023';
    END IF;
    IF p_movements IS NULL OR jsonb_typeof(p_movements) <> 'array' THEN
        RAISE EXCEPTION 'p_movements must be a list' USING ERRCODE = '22023';
    END IF;
    IF jsonb_array_length(p_movements) > 2000 THEN
        RAISE EXCEPTION 'too many bookings in one call: % (at most 2000)', jsonb_array_length(p_movements)
            USING ERRCODE = '22023';
    END IF;
    FOR element IN SELECT value FROM jsonb_array_elements(p_movements) LOOP
        IF jsonb_typeof(element) IS DISTINCT FROM 'object'
           OR coalesce(element ->> 'id', '') = ''
           OR jsonb_typeof(element -> 'amount') IS DISTINCT FROM 'number'
           OR coalesce(element ->> 'updated_at', '') = '' THEN
            RAISE EXCEPTION 'not a converted booking: %', left(element::text, 200) USING ERRCODE = '22023';
        END IF;
    END LOOP;

    SELECT * INTO cash FROM public."shipsCashData" AS c WHERE c.id = p_ships_cash_id FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'no such ship''s cash' USING ERRCODE = '42501';
    END IF;
    IF cash."shipsCashClosed" THEN
        RAISE EXCEPTION 'ships_cash_closed' USING ERRCODE = 'P0001';
    END IF;
    IF EXISTS (SELECT 1 FROM public."shipsCashMovement" AS m
               WHERE m."shipsCashId" = p_ships_cash_id
                 AND (m."compensationBooking" OR m."compensationLockedAt" IS NOT NULL)) THEN
        RAISE EXCEPTION 'ships_cash_compensated' USING ERRCODE = 'P0001';
    END IF;
    IF EXISTS (SELECT 1 FROM public."shipsCashPendingPayment" AS p WHERE p."shipsCashId" = p_ships_cash_id) THEN
        RAISE EXCEPTION 'ships_cash_pending_open' USING ERRCODE = 'P0001';
    END IF;

    -- The list must be the cash's bookings as they are stored now, each exactly once.
    PERFORM 1 FROM public."shipsCashMovement" AS m WHERE m."shipsCashId" = p_ships_cash_id FOR UPDATE;
    SELECT count(*), count(DISTINCT value ->> 'id') INTO listed, distinct_listed
        FROM jsonb_array_elements(p_movements);
    SELECT count(*) INTO held FROM public."shipsCashMovement" AS m WHERE m."shipsCashId" = p_ships_cash_id;
    IF listed <> distinct_listed OR listed <> held THEN
        RAISE EXCEPTION 'ships_cash_conflict: the bookings changed' USING ERRCODE = '40001';
    END IF;
    FOR element IN SELECT value FROM jsonb_array_elements(p_movements) LOOP
        SELECT * INTO stored FROM public."shipsCashMovement" AS m
            WHERE m.id = element ->> 'id' AND m."shipsCashId" = p_ships_cash_id;
        IF NOT FOUND OR stored.updated_at IS DISTINCT FROM (element ->> 'updated_at')::timestamptz THEN
            RAISE EXCEPTION 'ships_cash_conflict: %', element ->> 'id' USING ERRCODE = '40001';
        END IF;
    END LOOP;

    FOR element IN SELECT value FROM jsonb_array_elements(p_movements) LOOP
        UPDATE public."shipsCashMovement" AS m SET amount = (element ->> 'amount')::double precision
            WHERE m.id = element ->> 'id'
            RETURNING * INTO stored;
        stamps := stamps || jsonb_build_array(jsonb_build_object('id', stored.id, 'updated_at', stored.updated_at));
    END LOOP;
    UPDATE public."shipsCashData" AS c SET "shipsCashCurrency" = p_currency, updated_at = now()
        WHERE c.id = p_ships_cash_id;
    RETURN stamps;
END
$$;

REVOKE ALL ON FUNCTION public.convert_ships_cash_currency(text, integer, jsonb) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.convert_ships_cash_currency(text, integer, jsonb) TO authenticated, service_role;
