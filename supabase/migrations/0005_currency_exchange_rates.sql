-- The daily euro reference rates that the ship's cash converts with. One shared table without an owner:
-- every signed-in user reads all of it, and rates are written only through save_currency_exchange_rates,
-- which accepts nothing but well-formed rates of the cash currencies. A currency has at most one rate a day;
-- a later fetch of the same day replaces its rate.

CREATE TABLE IF NOT EXISTS public."currencyExchangeRates" (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    currency text NOT NULL,
    "rateDate" date NOT NULL,
    rate double precision NOT NULL,
    "dateOfSaving" text,
    CONSTRAINT "currencyExchangeRates_one_per_day" UNIQUE (currency, "rateDate")
);

ALTER TABLE public."currencyExchangeRates" ENABLE ROW LEVEL SECURITY;

REVOKE ALL ON public."currencyExchangeRates" FROM PUBLIC, anon, authenticated;
GRANT SELECT ON public."currencyExchangeRates" TO authenticated;
GRANT ALL ON public."currencyExchangeRates" TO service_role;

DROP POLICY IF EXISTS "currencyExchangeRates select signed in" ON public."currencyExchangeRates";
CREATE POLICY "currencyExchangeRates select signed in" ON public."currencyExchangeRates"
    FOR SELECT TO authenticated
    USING (true);

-- Stores a list of rates, each {rate, currency, rateDate "yyyy-MM-dd", dateOfSaving "yyyy.MM.dd"}. The whole
-- list is refused (22023) when one element is not a positive finite rate of a cash currency for a day that
-- has begun; nothing is stored then. Answers the number of rows written.
CREATE OR REPLACE FUNCTION public.save_currency_exchange_rates(p_rates jsonb) RETURNS integer
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    element jsonb;
    rate_value double precision;
    rate_day date;
    saved_on text;
    written integer := 0;
BEGIN
    IF auth.uid() IS NULL THEN
        RAISE EXCEPTION 'not signed in' USING ERRCODE = '42501';
    END IF;
    IF p_rates IS NULL OR jsonb_typeof(p_rates) <> 'array' THEN
        RAISE EXCEPTION 'p_rates must be a list' USING ERRCODE = '22023';
    END IF;

    FOR element IN SELECT value FROM jsonb_array_elements(p_rates) LOOP
        IF jsonb_typeof(element) <> 'object'
           OR NOT (element ->> 'currency') IN ('USD', 'CAD', 'GBP', 'DKK', 'SEK', 'NOK')
           OR jsonb_typeof(element -> 'rate') <> 'number'
           OR coalesce(element ->> 'rateDate', '') !~ '^\d{4}-\d{2}-\d{2}$'
           OR coalesce(element ->> 'dateOfSaving', '') !~ '^\d{4}\.\d{2}\.\d{2}$' THEN
            RAISE EXCEPTION 'not an exchange rate: %', left(element::text, 200) USING ERRCODE = '22023';
        END IF;
        rate_value := (element ->> 'rate')::double precision;
        BEGIN
            rate_day := to_date(element ->> 'rateDate', 'YYYY-MM-DD');
        EXCEPTION WHEN others THEN
            RAISE EXCEPTION 'not a day: %', element ->> 'rateDate' USING ERRCODE = '22023';
        END;
        IF to_char(rate_day, 'YYYY-MM-DD') <> element ->> 'rateDate' THEN
            RAISE EXCEPTION 'not a day: %', element ->> 'rateDate' USING ERRCODE = '22023';
        END IF;
        IF NOT (rate_value > 0 AND rate_value < 'Infinity'::double precision) THEN
            RAISE EXCEPTION 'not a rate: %', element ->> 'rate' USING ERRCODE = '22023';
        END IF;
        -- A day ahead of UTC is allowed for the time zones east of it; later days have no rates yet.
        IF rate_day > (now() AT TIME ZONE 'UTC')::date + 1 THEN
            RAISE EXCEPTION 'a rate of a future day: %', element ->> 'rateDate' USING ERRCODE = '22023';
        END IF;
        saved_on := element ->> 'dateOfSaving';

        INSERT INTO public."currencyExchangeRates" AS r (currency, "rateDate", rate, "dateOfSaving")
        VALUES (element ->> 'currency', rate_day, rate_value, saved_on)
        ON CONFLICT (currency, "rateDate") DO UPDATE
            SET rate = EXCLUDED.rate, "dateOfSaving" = EXCLUDED."dateOfSaving";
        written := written + 1;
    END LOOP;
    RETURN written;
END
$$;

REVOKE ALL ON FUNCTION public.save_currency_exchange_rates(jsonb) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.save_currency_exchange_rates(jsonb) TO authenticated, service_role;
