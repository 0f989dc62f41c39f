-- Who writes which booking of a ship's cash, and how shared exchange rates are stored.
--
-- Bookings (`shipsCashMovement`). One predicate, ships_cash_movement_is_callers, says whose a booking is: its
-- payer's, the receiver's of a counter booking (the debtor who books the settlement pair), or any skipper's.
-- The row rules use it for the stored row and the new row; the guard trigger applies it, and every rule
-- below, to the values of each write, so a direct write, sync_ships_cash_movements, the cruise save and the
-- confirmation procedure are held to the same rules. On top of that, for a signed-in caller:
--
-- * Plain bookings (expenses and share lines) are entered in the caller's own name, or by a skipper. A share
--   line names a booking of the same cash with the same payer (when that booking is already stored). Any crew
--   member splits any plain booking: share lines that carry no money (amount 0) of a stored expense are
--   written and removed by every member of the cash, whoever paid.
-- * Settlement pairs: the settlement payment runs from the debtor to the creditor, for a positive amount; its
--   counter booking mirrors it (creditor to debtor, the negative amount, its own id as link), and a counter
--   booking has one payment. A crew member books a pair only as its debtor, to a crew mate, only while the
--   skipper has opened the settlement and the cash does not ask for the receiver's confirmation, and the
--   payment first: the counter booking, which locks the cash's other bookings, is accepted from its receiver
--   only when the payment it mirrors is stored. With confirmation on, the pair is booked by the receiver's
--   confirmation of a pending payment. Skippers book any pair, in either order.
-- * A stored booking keeps its kind and its cash (counter flag, link, manual-share flag, pair or not); the
--   amount and the people of a settlement booking are changed only by a skipper (a currency conversion).
-- * A settlement payment and its counter booking are removed together, in one request, unless by a skipper.
-- * A pending payment runs to another crew member of the cruise, for a positive amount.
--
-- Exchange rates: a stored (currency, day) is never replaced by a client, and a rate that differs from the
-- currency's nearest stored rate before that day (or, with none before it, after it) by more than a factor of
-- 1.5 either way is not stored. The procedure still answers the number of rows it stored.

-- ------------------------------------------------------------------------------------------ ship's cash

-- The caller's right to a booking with these values (row rules, the guard, the booking-list procedure).
CREATE OR REPLACE FUNCTION public.ships_cash_movement_is_callers(p_ships_cash_id text, p_from_user_id text,
                                                                 p_to_user_id text, p_counter_booking boolean)
    RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL
        AND public.is_ships_cash_member(p_ships_cash_id)
        AND (p_from_user_id = auth.uid()::text
             OR (coalesce(p_counter_booking, false) AND p_to_user_id = auth.uid()::text)
             OR public.is_ships_cash_skipper(p_ships_cash_id))
$$;

REVOKE ALL ON FUNCTION public.ships_cash_movement_is_callers(text, text, text, boolean) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.ships_cash_movement_is_callers(text, text, text, boolean) TO authenticated, service_role;

-- A share line of a stored expense of the same cash and payer that carries no money: the split of a booking,
-- which every member of the cash may set (ships_cash_movement_is_callers holds for its payer and skippers).
CREATE OR REPLACE FUNCTION public.ships_cash_movement_is_members_share_line(p_ships_cash_id text, p_id text,
                                                                           p_from_user_id text,
                                                                           p_amount double precision,
                                                                           p_counter_booking boolean,
                                                                           p_counter_id text)
    RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL
        AND public.is_ships_cash_member(p_ships_cash_id)
        AND NOT coalesce(p_counter_booking, false)
        AND coalesce(p_amount, 0) = 0
        AND coalesce(p_counter_id, '') NOT IN ('', p_id)
        AND EXISTS (SELECT 1 FROM public."shipsCashMovement" AS b
                    WHERE b.id = p_counter_id
                      AND b."shipsCashId" = p_ships_cash_id
                      AND b."fromUserId" = p_from_user_id
                      AND NOT b."compensationBooking"
                      AND b."compensationBookingCounterId" IN ('', b.id)
                      AND NOT public.ships_cash_is_pair(b))
$$;

REVOKE ALL ON FUNCTION public.ships_cash_movement_is_members_share_line(text, text, text, double precision, boolean,
                                                                        text)
    FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.ships_cash_movement_is_members_share_line(text, text, text, double precision, boolean,
                                                                            text)
    TO authenticated, service_role;

-- Whether a user sails on the cruise of a cash (its creator or in its crew). Only the guards use it.
CREATE OR REPLACE FUNCTION public.ships_cash_crew_includes(p_ships_cash_id text, p_user_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SET search_path = ''
AS $$
    SELECT EXISTS (
        SELECT 1 FROM public."shipsCashData" AS k
        JOIN public."cruisesData" AS c ON c.id = k."cruisesId"
        WHERE k.id = p_ships_cash_id
          AND (c."creatorId"::text = p_user_id
               OR EXISTS (SELECT 1 FROM public."crewData" AS m
                          WHERE m."cruisesId" = c.id AND m."userId"::text = p_user_id)))
$$;

REVOKE ALL ON FUNCTION public.ships_cash_crew_includes(text, text) FROM PUBLIC, anon, authenticated;

DROP POLICY IF EXISTS "shipsCashMovement insert payer or skipper" ON public."shipsCashMovement";
DROP POLICY IF EXISTS "shipsCashMovement update payer or skipper" ON public."shipsCashMovement";
DROP POLICY IF EXISTS "shipsCashMovement delete payer or skipper" ON public."shipsCashMovement";
DROP POLICY IF EXISTS "shipsCashMovement insert callers" ON public."shipsCashMovement";
DROP POLICY IF EXISTS "shipsCashMovement update callers" ON public."shipsCashMovement";
DROP POLICY IF EXISTS "shipsCashMovement delete callers" ON public."shipsCashMovement";

CREATE POLICY "shipsCashMovement insert callers" ON public."shipsCashMovement"
    FOR INSERT TO authenticated
    WITH CHECK (public.ships_cash_movement_is_callers("shipsCashId"::text, "fromUserId"::text, "toUserId"::text,
                                                      "compensationBooking")
                OR public.ships_cash_movement_is_members_share_line("shipsCashId", id, "fromUserId", amount,
                                                                    "compensationBooking",
                                                                    "compensationBookingCounterId"));
CREATE POLICY "shipsCashMovement update callers" ON public."shipsCashMovement"
    FOR UPDATE TO authenticated
    USING (public.ships_cash_movement_is_callers("shipsCashId"::text, "fromUserId"::text, "toUserId"::text,
                                                 "compensationBooking")
           OR public.ships_cash_movement_is_members_share_line("shipsCashId", id, "fromUserId", amount,
                                                               "compensationBooking", "compensationBookingCounterId"))
    WITH CHECK (public.ships_cash_movement_is_callers("shipsCashId"::text, "fromUserId"::text, "toUserId"::text,
                                                      "compensationBooking")
                OR public.ships_cash_movement_is_members_share_line("shipsCashId", id, "fromUserId", amount,
                                                                    "compensationBooking",
                                                                    "compensationBookingCounterId"));
CREATE POLICY "shipsCashMovement delete callers" ON public."shipsCashMovement"
    FOR DELETE TO authenticated
    USING (public.ships_cash_movement_is_callers("shipsCashId"::text, "fromUserId"::text, "toUserId"::text,
                                                 "compensationBooking")
           OR public.ships_cash_movement_is_members_share_line("shipsCashId", id, "fromUserId", amount,
                                                               "compensationBooking", "compensationBookingCounterId"));

-- The rules of a signed-in caller's new values (see the head of this file). p_old is NULL for an insert.
-- Refusals carry SQLSTATE 42501.
CREATE OR REPLACE FUNCTION public.ships_cash_movement_check_writer(p_old public."shipsCashMovement",
                                                                   p_new public."shipsCashMovement",
                                                                   p_cash public."shipsCashData")
    RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    caller text := auth.uid()::text;
    cash_id text := p_new."shipsCashId"::text;
    skipper boolean := public.is_ships_cash_skipper(p_new."shipsCashId"::text);
    confirming_id text := nullif(current_setting('velmar.ships_cash_confirming', true), '');
    pending public."shipsCashPendingPayment";
    named public."shipsCashMovement";
    payments integer;
    pair_debtor text;
    pair_creditor text;
    pair_amount double precision;
    confirmed boolean := false;
BEGIN
    -- The pair that confirm_ships_cash_pending_payment books for the pending payment it confirms.
    IF confirming_id IS NOT NULL AND p_old.id IS NULL AND public.ships_cash_is_pair(p_new) THEN
        SELECT * INTO pending FROM public."shipsCashPendingPayment" AS p WHERE p.id::text = confirming_id;
        confirmed := FOUND
            AND pending."shipsCashId"::text = cash_id
            AND pending."toUserId"::text = caller
            AND CASE WHEN coalesce(p_new."compensationBooking", false)
                     THEN p_new."fromUserId"::text = pending."toUserId"::text
                          AND p_new."toUserId"::text = pending."fromUserId"::text
                          AND p_new.amount = -pending.amount
                     ELSE p_new."fromUserId"::text = pending."fromUserId"::text
                          AND p_new."toUserId"::text = pending."toUserId"::text
                          AND p_new.amount = pending.amount END;
    END IF;

    IF NOT confirmed
       AND NOT public.ships_cash_movement_is_callers(cash_id, p_new."fromUserId"::text, p_new."toUserId"::text,
                                                     p_new."compensationBooking")
       AND NOT public.ships_cash_movement_is_members_share_line(cash_id, p_new.id, p_new."fromUserId",
                                                                p_new.amount, p_new."compensationBooking",
                                                                p_new."compensationBookingCounterId") THEN
        RAISE EXCEPTION 'a booking in someone else''s name' USING ERRCODE = '42501';
    END IF;

    IF p_old.id IS NOT NULL THEN
        IF p_new."compensationBooking" IS DISTINCT FROM p_old."compensationBooking"
           OR p_new."compensationBookingCounterId"::text IS DISTINCT FROM p_old."compensationBookingCounterId"::text
           OR p_new."isManualSpec" IS DISTINCT FROM p_old."isManualSpec"
           OR public.ships_cash_is_pair(p_new) IS DISTINCT FROM public.ships_cash_is_pair(p_old) THEN
            RAISE EXCEPTION 'a booking keeps its kind' USING ERRCODE = '42501';
        END IF;
        IF public.ships_cash_is_pair(p_old) AND NOT skipper
           AND (p_new.amount IS DISTINCT FROM p_old.amount
                OR p_new."fromUserId"::text IS DISTINCT FROM p_old."fromUserId"::text
                OR p_new."toUserId"::text IS DISTINCT FROM p_old."toUserId"::text) THEN
            RAISE EXCEPTION 'only a skipper changes a settlement booking' USING ERRCODE = '42501';
        END IF;
        RETURN;
    END IF;

    -- A plain booking: an expense, or a share line of a booking of the same payer.
    IF NOT public.ships_cash_is_pair(p_new) THEN
        IF coalesce(p_new."compensationBookingCounterId", '') NOT IN ('', p_new.id) THEN
            SELECT * INTO named FROM public."shipsCashMovement" AS m
                WHERE m.id::text = p_new."compensationBookingCounterId"::text;
            IF FOUND AND (named."shipsCashId"::text IS DISTINCT FROM cash_id
                          OR public.ships_cash_is_pair(named)
                          OR named."fromUserId"::text IS DISTINCT FROM p_new."fromUserId"::text) THEN
                RAISE EXCEPTION 'a share line belongs to a booking of its own payer' USING ERRCODE = '42501';
            END IF;
        END IF;
        RETURN;
    END IF;

    -- A settlement booking: the pair's debtor, creditor and amount, read from either half.
    IF coalesce(p_new."compensationBooking", false) THEN
        pair_debtor := p_new."toUserId"::text;
        pair_creditor := p_new."fromUserId"::text;
        pair_amount := -p_new.amount;
        IF p_new."compensationBookingCounterId"::text IS DISTINCT FROM p_new.id::text
           OR coalesce(p_new."isManualSpec", false) THEN
            RAISE EXCEPTION 'not a counter booking' USING ERRCODE = '42501';
        END IF;
    ELSE
        pair_debtor := p_new."fromUserId"::text;
        pair_creditor := p_new."toUserId"::text;
        pair_amount := p_new.amount;
        IF p_new."compensationBookingCounterId"::text = p_new.id::text THEN
            RAISE EXCEPTION 'not a settlement payment' USING ERRCODE = '42501';
        END IF;
    END IF;
    IF NOT (pair_amount > 0) OR pair_debtor = pair_creditor THEN
        RAISE EXCEPTION 'a settlement payment runs from one person to another' USING ERRCODE = '42501';
    END IF;

    -- The other half, when stored, mirrors this one, and a counter booking has one payment.
    IF coalesce(p_new."compensationBooking", false) THEN
        SELECT count(*) INTO payments FROM public."shipsCashMovement" AS m
            WHERE m."compensationBookingCounterId"::text = p_new.id::text AND m.id::text <> p_new.id::text;
        IF payments > 1 OR (payments = 1 AND NOT EXISTS (
            SELECT 1 FROM public."shipsCashMovement" AS m
            WHERE m."compensationBookingCounterId"::text = p_new.id::text
              AND m."shipsCashId"::text = cash_id
              AND NOT coalesce(m."compensationBooking", false)
              AND NOT coalesce(m."isManualSpec", false)
              AND m."fromUserId"::text = pair_debtor AND m."toUserId"::text = pair_creditor AND m.amount = pair_amount)) THEN
            RAISE EXCEPTION 'a counter booking mirrors its settlement payment' USING ERRCODE = '42501';
        END IF;
    ELSE
        SELECT * INTO named FROM public."shipsCashMovement" AS m
            WHERE m.id::text = p_new."compensationBookingCounterId"::text;
        payments := 0;
        IF FOUND THEN
            SELECT count(*) INTO payments FROM public."shipsCashMovement" AS m
                WHERE m."compensationBookingCounterId"::text = named.id::text AND m.id::text <> named.id::text
                  AND m.id::text <> p_new.id::text;
            IF named."shipsCashId"::text IS DISTINCT FROM cash_id
               OR NOT coalesce(named."compensationBooking", false)
               OR named."fromUserId"::text IS DISTINCT FROM pair_creditor
               OR named."toUserId"::text IS DISTINCT FROM pair_debtor
               OR named.amount IS DISTINCT FROM -pair_amount
               OR payments > 0 THEN
                RAISE EXCEPTION 'a settlement payment mirrors its counter booking' USING ERRCODE = '42501';
            END IF;
        END IF;
    END IF;

    IF skipper OR confirmed THEN
        RETURN;
    END IF;
    IF pair_debtor IS DISTINCT FROM caller THEN
        RAISE EXCEPTION 'a crew member settles only their own debt' USING ERRCODE = '42501';
    END IF;
    IF NOT public.ships_cash_crew_includes(cash_id, pair_creditor) THEN
        RAISE EXCEPTION 'a settlement payment runs to a crew mate' USING ERRCODE = '42501';
    END IF;
    IF NOT coalesce(p_cash."shipsCashCompensationOpen", false) THEN
        RAISE EXCEPTION 'the settlement of this ship''s cash is not open' USING ERRCODE = '42501';
    END IF;
    IF coalesce(p_cash."shipsCashPaymentConfirmation", false) THEN
        RAISE EXCEPTION 'this payment is booked when its receiver confirms it' USING ERRCODE = '42501';
    END IF;
    IF coalesce(p_new."compensationBooking", false) AND NOT EXISTS (
        SELECT 1 FROM public."shipsCashMovement" AS m
        WHERE m."compensationBookingCounterId"::text = p_new.id::text AND m.id::text <> p_new.id::text) THEN
        RAISE EXCEPTION 'a counter booking follows its settlement payment' USING ERRCODE = '42501';
    END IF;
END
$$;

REVOKE ALL ON FUNCTION public.ships_cash_movement_check_writer(public."shipsCashMovement", public."shipsCashMovement",
                                                                public."shipsCashData")
    FROM PUBLIC, anon, authenticated;

-- Refuses writes into a closed cash and into settled bookings, and holds signed-in callers to the rules above.
CREATE OR REPLACE FUNCTION public.ships_cash_movement_guard() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    cash_id text;
    cash public."shipsCashData";
BEGIN
    IF current_setting('velmar.ships_cash_locking', true) = 'on' THEN
        RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
    END IF;
    cash_id := CASE WHEN TG_OP = 'DELETE' THEN OLD."shipsCashId"::text ELSE NEW."shipsCashId"::text END;
    SELECT * INTO cash FROM public."shipsCashData" AS c WHERE c.id::text = cash_id;
    IF TG_OP = 'DELETE' AND NOT FOUND THEN
        -- The cash itself is being deleted: its bookings go with it, settled or not.
        RETURN OLD;
    END IF;
    IF coalesce(cash."shipsCashClosed", false) THEN
        RAISE EXCEPTION 'ships_cash_closed' USING ERRCODE = 'P0001';
    END IF;
    IF TG_OP = 'UPDATE' AND OLD."shipsCashId"::text IS DISTINCT FROM NEW."shipsCashId"::text THEN
        RAISE EXCEPTION 'a booking stays in its ship''s cash' USING ERRCODE = '42501';
    END IF;
    IF TG_OP IN ('UPDATE', 'DELETE') AND OLD."compensationLockedAt" IS NOT NULL THEN
        RAISE EXCEPTION 'ships_cash_compensated' USING ERRCODE = 'P0001';
    END IF;
    IF TG_OP = 'INSERT' AND NOT public.ships_cash_is_pair(NEW) AND EXISTS (
        SELECT 1 FROM public."shipsCashMovement" AS m
        WHERE m."shipsCashId"::text = cash_id AND coalesce(m."compensationBooking", false)
    ) THEN
        RAISE EXCEPTION 'ships_cash_compensated' USING ERRCODE = 'P0001';
    END IF;
    -- Without a signed-in caller the write is the server's own (service role, maintenance).
    IF TG_OP <> 'DELETE' AND auth.uid() IS NOT NULL THEN
        PERFORM public.ships_cash_movement_check_writer(CASE WHEN TG_OP = 'UPDATE' THEN OLD END, NEW, cash);
    END IF;
    RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
END
$$;

REVOKE ALL ON FUNCTION public.ships_cash_movement_guard() FROM PUBLIC, anon, authenticated;

-- After a delete, no settlement payment is left without the counter booking it names, nor a counter booking
-- without its payment, unless a skipper removed it (a half pair counts as an expense or a refund on its own).
CREATE OR REPLACE FUNCTION public.ships_cash_pair_removal_guard() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF auth.uid() IS NULL THEN
        RETURN NULL;
    END IF;
    IF EXISTS (
        SELECT 1 FROM removed AS r
        JOIN public."shipsCashMovement" AS partner ON partner."shipsCashId"::text = r."shipsCashId"::text
        WHERE ((NOT coalesce(r."compensationBooking", false)
                AND NOT coalesce(r."isManualSpec", false)
                AND partner.id::text = r."compensationBookingCounterId"::text
                AND coalesce(partner."compensationBooking", false))
               OR (coalesce(r."compensationBooking", false)
                   AND partner."compensationBookingCounterId"::text = r.id::text
                   AND partner.id::text <> r.id::text
                   AND NOT coalesce(partner."compensationBooking", false)
                   AND NOT coalesce(partner."isManualSpec", false)))
          AND NOT public.is_ships_cash_skipper(r."shipsCashId"::text)
    ) THEN
        RAISE EXCEPTION 'a settlement payment and its counter booking are removed together' USING ERRCODE = '42501';
    END IF;
    RETURN NULL;
END
$$;

REVOKE ALL ON FUNCTION public.ships_cash_pair_removal_guard() FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS ships_cash_pair_removal_guard ON public."shipsCashMovement";
CREATE TRIGGER ships_cash_pair_removal_guard
    AFTER DELETE ON public."shipsCashMovement"
    REFERENCING OLD TABLE AS removed
    FOR EACH STATEMENT EXECUTE FUNCTION public.ships_cash_pair_removal_guard();

-- No pending payment enters a closed cash; a signed-in payer's request runs to another crew member of the
-- cruise, for a positive amount.
CREATE OR REPLACE FUNCTION public.ships_cash_pending_guard() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF EXISTS (SELECT 1 FROM public."shipsCashData" AS c
               WHERE c.id::text = NEW."shipsCashId"::text AND c."shipsCashClosed") THEN
        RAISE EXCEPTION 'ships_cash_closed' USING ERRCODE = 'P0001';
    END IF;
    IF auth.uid() IS NOT NULL
       AND (NOT (NEW.amount > 0)
            OR NEW."toUserId"::text = NEW."fromUserId"::text
            OR NOT public.ships_cash_crew_includes(NEW."shipsCashId"::text, NEW."toUserId"::text)) THEN
        RAISE EXCEPTION 'a settlement payment runs from one crew member to another' USING ERRCODE = '42501';
    END IF;
    RETURN NEW;
END
$$;

REVOKE ALL ON FUNCTION public.ships_cash_pending_guard() FROM PUBLIC, anon, authenticated;

-- The receiver confirms a pending payment: the settlement pair is booked in the payer's name and the
-- request removed, in one transaction. The guard accepts exactly that pair while the confirmation runs.
CREATE OR REPLACE FUNCTION public.confirm_ships_cash_pending_payment(p_pending_id text, p_description text)
    RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    pending public."shipsCashPendingPayment";
    counter_id text := gen_random_uuid()::text;
    booked_at timestamptz := now();
BEGIN
    IF auth.uid() IS NULL THEN
        RAISE EXCEPTION 'not signed in' USING ERRCODE = '42501';
    END IF;
    SELECT * INTO pending FROM public."shipsCashPendingPayment" AS p
        WHERE p.id::text = p_pending_id FOR UPDATE;
    IF NOT FOUND OR NOT public.is_ships_cash_member(pending."shipsCashId"::text) THEN
        RAISE EXCEPTION 'ships_cash_pending_gone' USING ERRCODE = 'P0001';
    END IF;
    IF pending."toUserId"::text IS DISTINCT FROM auth.uid()::text THEN
        RAISE EXCEPTION 'only the receiver confirms a payment' USING ERRCODE = '42501';
    END IF;

    PERFORM set_config('velmar.ships_cash_confirming', pending.id::text, true);
    INSERT INTO public."shipsCashMovement" (id, "shipsCashId", "fromUserId", "fromUserName", "toUserId",
                                            "toUserName", "movementDate", amount, description, "documentPath",
                                            "documentName", "compensationBooking",
                                            "compensationBookingCounterId", "isManualSpec", "shareAmount")
    VALUES (counter_id, pending."shipsCashId", pending."toUserId", pending."toUserName", pending."fromUserId",
            pending."fromUserName", booked_at, -pending.amount, 'compensation counter booking', '', '', true,
            counter_id, false, 0);
    INSERT INTO public."shipsCashMovement" (id, "shipsCashId", "fromUserId", "fromUserName", "toUserId",
                                            "toUserName", "movementDate", amount, description, "documentPath",
                                            "documentName", "compensationBooking",
                                            "compensationBookingCounterId", "isManualSpec", "shareAmount")
    VALUES (gen_random_uuid()::text, pending."shipsCashId", pending."fromUserId", pending."fromUserName",
            pending."toUserId", pending."toUserName", booked_at, pending.amount, coalesce(p_description, ''),
            '', '', false, counter_id, false, 0);
    PERFORM set_config('velmar.ships_cash_confirming', '', true);

    DELETE FROM public."shipsCashPendingPayment" AS p WHERE p.id = pending.id;
END
$$;

REVOKE ALL ON FUNCTION public.confirm_ships_cash_pending_payment(text, text) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.confirm_ships_cash_pending_payment(text, text) TO authenticated, service_role;

-- Writes a cash's bookings from the client's list: new bookings are inserted; a stored booking is changed
-- only when the element carries the `updated_at` the client read and that is still the stored one
-- (otherwise the whole call fails with 40001 "ships_cash_conflict" and the booking's id, and nothing is
-- written). Bookings missing from the list are kept: deleting is its own request. An empty list is refused
-- unless p_allow_empty, and changes nothing either way. The stored booking must be the caller's by the row
-- rules' predicate; the new values pass the same guard as a direct write (who may be payer or receiver, the
-- settlement rules, the kind of a booking), so a crew member enters and changes their own bookings and a
-- skipper any (also converting all of them to another currency).
CREATE OR REPLACE FUNCTION public.sync_ships_cash_movements(p_ships_cash_id text, p_allow_empty boolean,
                                                            p_movements jsonb)
    RETURNS integer
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    element jsonb;
    stored public."shipsCashMovement";
    caller text := auth.uid()::text;
    written integer := 0;
BEGIN
    IF caller IS NULL THEN
        RAISE EXCEPTION 'not signed in' USING ERRCODE = '42501';
    END IF;
    IF NOT public.is_ships_cash_member(p_ships_cash_id) THEN
        RAISE EXCEPTION 'not a member of this cruise' USING ERRCODE = '42501';
    END IF;
    IF p_movements IS NULL OR jsonb_typeof(p_movements) <> 'array' THEN
        RAISE EXCEPTION 'p_movements must be a list' USING ERRCODE = '22023';
    END IF;
    IF jsonb_array_length(p_movements) = 0 THEN
        IF NOT coalesce(p_allow_empty, false) THEN
            RAISE EXCEPTION 'an empty booking list replaces nothing' USING ERRCODE = '22023';
        END IF;
        RETURN 0;
    END IF;

    FOR element IN SELECT value FROM jsonb_array_elements(p_movements) LOOP
        IF jsonb_typeof(element) IS DISTINCT FROM 'object' OR coalesce(element ->> 'id', '') = '' THEN
            RAISE EXCEPTION 'a booking without id' USING ERRCODE = '22023';
        END IF;
        SELECT * INTO stored FROM public."shipsCashMovement" AS m WHERE m.id::text = element ->> 'id' FOR UPDATE;
        IF FOUND THEN
            IF stored."shipsCashId"::text IS DISTINCT FROM p_ships_cash_id THEN
                RAISE EXCEPTION 'booking % belongs to another cash', element ->> 'id' USING ERRCODE = '42501';
            END IF;
            IF NOT public.ships_cash_movement_is_callers(stored."shipsCashId"::text, stored."fromUserId"::text,
                                                         stored."toUserId"::text, stored."compensationBooking")
               AND NOT public.ships_cash_movement_is_members_share_line(stored."shipsCashId", stored.id,
                                                                        stored."fromUserId", stored.amount,
                                                                        stored."compensationBooking",
                                                                        stored."compensationBookingCounterId") THEN
                RAISE EXCEPTION 'booking % is not yours to change', element ->> 'id' USING ERRCODE = '42501';
            END IF;
            IF element ->> 'updated_at' IS NULL
               OR stored.updated_at IS DISTINCT FROM (element ->> 'updated_at')::timestamptz THEN
                RAISE EXCEPTION 'ships_cash_conflict: %', element ->> 'id' USING ERRCODE = '40001';
            END IF;
            UPDATE public."shipsCashMovement" AS m SET
                "fromUserId" = coalesce(element ->> 'fromUserId', ''),
                "fromUserName" = coalesce(element ->> 'fromUserName', ''),
                "toUserId" = coalesce(element ->> 'toUserId', ''),
                "toUserName" = coalesce(element ->> 'toUserName', ''),
                "movementDate" = (element ->> 'movementDate')::timestamptz,
                amount = coalesce((element ->> 'amount')::double precision, 0),
                description = coalesce(element ->> 'description', ''),
                "documentPath" = coalesce(element ->> 'documentPath', ''),
                "documentName" = coalesce(element ->> 'documentName', ''),
                "compensationBooking" = coalesce((element ->> 'compensationBooking')::boolean, false),
                "compensationBookingCounterId" = coalesce(element ->> 'compensationBookingCounterId', ''),
                "isManualSpec" = coalesce((element ->> 'isManualSpec')::boolean, false),
                "shareAmount" = coalesce((element ->> 'shareAmount')::double precision, 0)
            WHERE m.id = stored.id;
        ELSE
            INSERT INTO public."shipsCashMovement" (id, "shipsCashId", "fromUserId", "fromUserName", "toUserId",
                                                    "toUserName", "movementDate", amount, description,
                                                    "documentPath", "documentName", "compensationBooking",
                                                    "compensationBookingCounterId", "isManualSpec",
                                                    "shareAmount")
            VALUES (element ->> 'id', p_ships_cash_id, coalesce(element ->> 'fromUserId', ''),
                    coalesce(element ->> 'fromUserName', ''),
                    coalesce(element ->> 'toUserId', ''), coalesce(element ->> 'toUserName', ''),
                    (element ->> 'movementDate')::timestamptz, coalesce((element ->> 'amount')::double precision, 0),
                    coalesce(element ->> 'description', ''), coalesce(element ->> 'documentPath', ''),
                    coalesce(element ->> 'documentName', ''),
                    coalesce((element ->> 'compensationBooking')::boolean, false),
                    coalesce(element ->> 'compensationBookingCounterId', ''),
                    coalesce((element ->> 'isManualSpec')::boolean, false),
                    coalesce((element ->> 'shareAmount')::double precision, 0));
        END IF;
        written := written + 1;
    END LOOP;
    RETURN written;
END
$$;

REVOKE ALL ON FUNCTION public.sync_ships_cash_movements(text, boolean, jsonb) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.sync_ships_cash_movements(text, boolean, jsonb) TO authenticated, service_role;

-- ------------------------------------------------------------------------------------------ exchange rates

-- Stores a list of rates, each {rate, currency, rateDate "yyyy-MM-dd", dateOfSaving "yyyy.MM.dd"}. The whole
-- list is refused (22023) when one element is not a positive finite rate of a cash currency for a day that
-- has begun; nothing is stored then. Of a well-formed list, a rate is stored only when its currency has none
-- for that day yet and it lies within a factor of 1.5 of the currency's nearest stored rate before that day
-- (with none before it, the nearest after it; the first rate of a currency has nothing to compare with).
-- Elements are taken by currency and day, so a list of consecutive days is checked day after day. Answers the
-- number of rows stored.
CREATE OR REPLACE FUNCTION public.save_currency_exchange_rates(p_rates jsonb) RETURNS integer
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    element jsonb;
    rate_value double precision;
    rate_day date;
    neighbour double precision;
    inserted integer;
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
    END LOOP;

    FOR element IN SELECT value FROM jsonb_array_elements(p_rates)
                   ORDER BY value ->> 'currency', value ->> 'rateDate' LOOP
        rate_value := (element ->> 'rate')::double precision;
        rate_day := to_date(element ->> 'rateDate', 'YYYY-MM-DD');
        SELECT r.rate INTO neighbour FROM public."currencyExchangeRates" AS r
            WHERE r.currency = element ->> 'currency' AND r."rateDate" < rate_day
            ORDER BY r."rateDate" DESC LIMIT 1;
        IF NOT FOUND THEN
            SELECT r.rate INTO neighbour FROM public."currencyExchangeRates" AS r
                WHERE r.currency = element ->> 'currency' AND r."rateDate" > rate_day
                ORDER BY r."rateDate" LIMIT 1;
        END IF;
        CONTINUE WHEN neighbour IS NOT NULL AND (rate_value > neighbour * 1.5 OR rate_value * 1.5 < neighbour);

        INSERT INTO public."currencyExchangeRates" (currency, "rateDate", rate, "dateOfSaving")
        VALUES (element ->> 'currency', rate_day, rate_value, element ->> 'dateOfSaving')
        ON CONFLICT (currency, "rateDate") DO NOTHING;
        GET DIAGNOSTICS inserted = ROW_COUNT;
        written := written + inserted;
    END LOOP;
    RETURN written;
END
$$;

REVOKE ALL ON FUNCTION public.save_currency_exchange_rates(jsonb) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.save_currency_exchange_rates(jsonb) TO authenticated, service_role;
