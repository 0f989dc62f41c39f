-- Shared exchange rates are checked against what was stored before the call, never against what the same call
-- stores: a list of consecutive free days could otherwise walk a currency's rate by 1.5 a day. A rate is stored
-- only when its currency has none for that day yet and it lies within a factor of 1.5 of the currency's
-- nearest stored rate before that day and of its nearest stored rate after it (where there is one); a
-- currency's first rate only within its sane range. One call stores at most 4000 rates.

-- The range in which a currency's euro reference rate has any business to lie, for a first rate that nothing
-- stored can vouch for.
CREATE OR REPLACE FUNCTION public.currency_rate_is_sane(p_currency text, p_rate double precision) RETURNS boolean
    LANGUAGE sql
    IMMUTABLE
    SET search_path = ''
AS $$
    SELECT coalesce(CASE p_currency
                        WHEN 'USD' THEN p_rate BETWEEN 0.5 AND 2.5
                        WHEN 'CAD' THEN p_rate BETWEEN 0.7 AND 3.0
                        WHEN 'GBP' THEN p_rate BETWEEN 0.4 AND 1.5
                        WHEN 'DKK' THEN p_rate BETWEEN 6.5 AND 8.5
                        WHEN 'SEK' THEN p_rate BETWEEN 5.0 AND 20.0
                        WHEN 'NOK' THEN p_rate BETWEEN 5.0 AND 20.0
                    END, false)
$$;

REVOKE ALL ON FUNCTION public.currency_rate_is_sane(text, double precision) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.currency_rate_is_sane(text, double precision) TO service_role;

-- Stores a list of rates, each {rate, currency, rateDate "yyyy-MM-dd", dateOfSaving "yyyy.MM.dd"}. The whole
-- list is refused (22023) when one element is not a positive finite rate of a cash currency for a day that
-- has begun, or when it holds more than 4000 elements; nothing is stored then. Of a well-formed list, a
-- rate is stored as the head of this file says (of two elements of one currency and day, the first); the
-- others are left out. Answers the number of rows stored.
CREATE OR REPLACE FUNCTION public.save_currency_exchange_rates(p_rates jsonb) RETURNS integer
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    element jsonb;
    rate_value double precision;
    rate_day date;
    written integer := 0;
BEGIN
    IF auth.uid() IS NULL THEN
        RAISE EXCEPTION 'not signed in' USING ERRCODE = '42501';
    END IF;
    IF p_rates IS NULL OR jsonb_typeof(p_rates) <> 'array' THEN
        RAISE EXCEPTION 'p_rates must be a list' USING ERRCODE = '22023';
    END IF;
    IF jsonb_array_length(p_rates) > 4000 THEN
        RAISE EXCEPTION 'too many exchange rates in one call: % (at most 4000)', jsonb_array_length(p_rates)
            USING ERRCODE = '22023';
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
    END LOOP;

    -- One statement: its look-ups see the table as it was before it, never the rows it inserts itself.
    WITH wanted AS (
        SELECT DISTINCT ON (e.value ->> 'currency', e.value ->> 'rateDate')
               e.value ->> 'currency' AS currency,
               to_date(e.value ->> 'rateDate', 'YYYY-MM-DD') AS day,
               (e.value ->> 'rate')::double precision AS rate,
               e.value ->> 'dateOfSaving' AS saved_on
        FROM jsonb_array_elements(p_rates) WITH ORDINALITY AS e (value, ord)
        ORDER BY e.value ->> 'currency', e.value ->> 'rateDate', e.ord
    ), checked AS (
        SELECT w.*,
               (SELECT r.rate FROM public."currencyExchangeRates" AS r
                WHERE r.currency = w.currency AND r."rateDate" < w.day
                ORDER BY r."rateDate" DESC LIMIT 1) AS before_rate,
               (SELECT r.rate FROM public."currencyExchangeRates" AS r
                WHERE r.currency = w.currency AND r."rateDate" > w.day
                ORDER BY r."rateDate" LIMIT 1) AS after_rate
        FROM wanted AS w
    )
    INSERT INTO public."currencyExchangeRates" (currency, "rateDate", rate, "dateOfSaving")
    SELECT c.currency, c.day, c.rate, c.saved_on
    FROM checked AS c
    WHERE (c.before_rate IS NOT NULL OR c.after_rate IS NOT NULL
           OR public.currency_rate_is_sane(c.currency, c.rate))
      AND (c.before_rate IS NULL OR (c.rate <= c.before_rate * 1.5 AND c.rate * 1.5 >= c.before_rate))
      AND (c.after_rate IS NULL OR (c.rate <= c.after_rate * 1.5 AND c.rate * 1.5 >= c.after_rate))
    ORDER BY c.currency, c.day
    ON CONFLICT (currency, "rateDate") DO NOTHING;
    GET DIAGNOSTICS written = ROW_COUNT;
    RETURN written;
END
$$;

REVOKE ALL ON FUNCTION public.save_currency_exchange_rates(jsonb) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.save_currency_exchange_rates(jsonb) TO authenticated, service_role;
