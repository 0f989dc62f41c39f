-- The rules of the ship's cash, kept by the backend whatever a client believes:
--
-- * Who: a cruise's crew reads its cash, bookings and pending payments. A booking is entered by its payer
--   (`fromUserId`), by its receiver when that is the signed-in user (the counter booking of a settlement
--   pair runs from the creditor to the debtor who books the pair), or by a skipper. A booking is changed or
--   deleted by its payer or a skipper; a counter booking also by its receiver. Only skippers write the cash
--   row (closing it, the settlement phase, the currency). A pending payment is entered by its payer, read by
--   the crew, withdrawn by its payer (or declined by its receiver, or removed by a skipper), and confirmed by
--   its receiver only, through confirm_ships_cash_pending_payment.
-- * Closed: while `shipsCashClosed` is set, no booking is entered, changed or deleted, and no pending payment
--   is entered or confirmed ("ships_cash_closed").
-- * Settled: booking the first settlement pair (a counter booking, `compensationBooking`) locks every other
--   booking of the cash that is not part of a pair: its `compensationLockedAt` is stamped. Locked bookings
--   cannot be changed or deleted, and no new expense or share line is entered while a pair exists
--   ("ships_cash_compensated"). Deleting the last pair unlocks them all again. Pairs themselves never lock,
--   so a settlement can be undone pair by pair.
-- * Stale writes: sync_ships_cash_movements changes a stored booking only when the client names the
--   `updated_at` it read, and that is still the stored one; it never deletes.

CREATE OR REPLACE FUNCTION public.is_ships_cash_member(p_ships_cash_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT coalesce(public.is_cruise_member(public.ships_cash_cruise_id(p_ships_cash_id)), false)
$$;

CREATE OR REPLACE FUNCTION public.is_ships_cash_skipper(p_ships_cash_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT coalesce(public.is_cruise_skipper(public.ships_cash_cruise_id(p_ships_cash_id)), false)
$$;

REVOKE ALL ON FUNCTION public.is_ships_cash_member(text) FROM PUBLIC, anon, authenticated;
REVOKE ALL ON FUNCTION public.is_ships_cash_skipper(text) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.is_ships_cash_member(text) TO authenticated, service_role;
GRANT EXECUTE ON FUNCTION public.is_ships_cash_skipper(text) TO authenticated, service_role;

-- Row rules: the policies of these three tables are replaced as a whole.
DO $$
DECLARE
    existing record;
BEGIN
    FOR existing IN
        SELECT policyname, tablename FROM pg_policies
        WHERE schemaname = 'public'
          AND tablename IN ('shipsCashData', 'shipsCashMovement', 'shipsCashPendingPayment')
    LOOP
        EXECUTE format('DROP POLICY %I ON public.%I', existing.policyname, existing.tablename);
    END LOOP;
END
$$;

-- The column grants of the tables stay as they are: clients never write `updated_at` or
-- "compensationLockedAt".

CREATE POLICY "shipsCashData select crew" ON public."shipsCashData"
    FOR SELECT TO authenticated
    USING (public.is_cruise_member("cruisesId"::text));
CREATE POLICY "shipsCashData insert skipper" ON public."shipsCashData"
    FOR INSERT TO authenticated
    WITH CHECK (public.is_cruise_skipper("cruisesId"::text));
CREATE POLICY "shipsCashData update skipper" ON public."shipsCashData"
    FOR UPDATE TO authenticated
    USING (public.is_cruise_skipper("cruisesId"::text))
    WITH CHECK (public.is_cruise_skipper("cruisesId"::text));
CREATE POLICY "shipsCashData delete skipper" ON public."shipsCashData"
    FOR DELETE TO authenticated
    USING (public.is_cruise_skipper("cruisesId"::text));

CREATE POLICY "shipsCashMovement select crew" ON public."shipsCashMovement"
    FOR SELECT TO authenticated
    USING (public.is_ships_cash_member("shipsCashId"::text));
CREATE POLICY "shipsCashMovement insert payer or skipper" ON public."shipsCashMovement"
    FOR INSERT TO authenticated
    WITH CHECK (public.is_ships_cash_member("shipsCashId"::text)
                AND ("fromUserId"::text = auth.uid()::text
                     OR "toUserId"::text = auth.uid()::text
                     OR public.is_ships_cash_skipper("shipsCashId"::text)));
CREATE POLICY "shipsCashMovement update payer or skipper" ON public."shipsCashMovement"
    FOR UPDATE TO authenticated
    USING (public.is_ships_cash_member("shipsCashId"::text)
           AND ("fromUserId"::text = auth.uid()::text
                OR ("compensationBooking" AND "toUserId"::text = auth.uid()::text)
                OR public.is_ships_cash_skipper("shipsCashId"::text)))
    WITH CHECK (public.is_ships_cash_member("shipsCashId"::text)
                AND ("fromUserId"::text = auth.uid()::text
                     OR ("compensationBooking" AND "toUserId"::text = auth.uid()::text)
                     OR public.is_ships_cash_skipper("shipsCashId"::text)));
CREATE POLICY "shipsCashMovement delete payer or skipper" ON public."shipsCashMovement"
    FOR DELETE TO authenticated
    USING (public.is_ships_cash_member("shipsCashId"::text)
           AND ("fromUserId"::text = auth.uid()::text
                OR ("compensationBooking" AND "toUserId"::text = auth.uid()::text)
                OR public.is_ships_cash_skipper("shipsCashId"::text)));

CREATE POLICY "shipsCashPendingPayment select crew" ON public."shipsCashPendingPayment"
    FOR SELECT TO authenticated
    USING (public.is_ships_cash_member("shipsCashId"::text));
CREATE POLICY "shipsCashPendingPayment insert payer" ON public."shipsCashPendingPayment"
    FOR INSERT TO authenticated
    WITH CHECK (public.is_ships_cash_member("shipsCashId"::text) AND "fromUserId"::text = auth.uid()::text);
CREATE POLICY "shipsCashPendingPayment delete payer, receiver or skipper" ON public."shipsCashPendingPayment"
    FOR DELETE TO authenticated
    USING (public.is_ships_cash_member("shipsCashId"::text)
           AND ("fromUserId"::text = auth.uid()::text
                OR "toUserId"::text = auth.uid()::text
                OR public.is_ships_cash_skipper("shipsCashId"::text)));
-- Pending payments are never changed in place: a different payment is a new request.

-- `updated_at` changes with every write, to the microsecond, and only the server sets it; the lock stamp is
-- the server's too.
CREATE OR REPLACE FUNCTION public.ships_cash_movement_stamp() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
BEGIN
    NEW.updated_at := clock_timestamp();
    IF TG_OP = 'UPDATE' THEN
        NEW.created_at := OLD.created_at;
    END IF;
    IF TG_OP = 'INSERT' THEN
        IF current_setting('velmar.ships_cash_locking', true) IS DISTINCT FROM 'on' THEN
            NEW."compensationLockedAt" := NULL;
        END IF;
    ELSIF current_setting('velmar.ships_cash_locking', true) IS DISTINCT FROM 'on' THEN
        NEW."compensationLockedAt" := OLD."compensationLockedAt";
    END IF;
    RETURN NEW;
END
$$;

DROP TRIGGER IF EXISTS ships_cash_movement_stamp ON public."shipsCashMovement";
CREATE TRIGGER ships_cash_movement_stamp
    BEFORE INSERT OR UPDATE ON public."shipsCashMovement"
    FOR EACH ROW EXECUTE FUNCTION public.ships_cash_movement_stamp();

-- Whether a booking belongs to a settlement pair: the counter booking, or the payment that names one.
CREATE OR REPLACE FUNCTION public.ships_cash_is_pair(p_row public."shipsCashMovement") RETURNS boolean
    LANGUAGE sql
    IMMUTABLE
    SET search_path = ''
AS $$
    SELECT coalesce(p_row."compensationBooking", false)
        OR (coalesce(p_row."compensationBookingCounterId", '') <> ''
            AND NOT coalesce(p_row."isManualSpec", false)
            AND coalesce(p_row.amount, 0) <> 0)
$$;

-- Refuses writes into a closed cash and into settled bookings.
CREATE OR REPLACE FUNCTION public.ships_cash_movement_guard() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    cash_id text;
    closed boolean;
BEGIN
    IF current_setting('velmar.ships_cash_locking', true) = 'on' THEN
        RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
    END IF;
    cash_id := CASE WHEN TG_OP = 'DELETE' THEN OLD."shipsCashId"::text ELSE NEW."shipsCashId"::text END;
    SELECT c."shipsCashClosed" INTO closed FROM public."shipsCashData" AS c WHERE c.id::text = cash_id;
    IF coalesce(closed, false) THEN
        RAISE EXCEPTION 'ships_cash_closed' USING ERRCODE = 'P0001';
    END IF;
    IF TG_OP = 'UPDATE' AND OLD."shipsCashId"::text IS DISTINCT FROM NEW."shipsCashId"::text THEN
        SELECT c."shipsCashClosed" INTO closed FROM public."shipsCashData" AS c
            WHERE c.id::text = OLD."shipsCashId"::text;
        IF coalesce(closed, false) THEN
            RAISE EXCEPTION 'ships_cash_closed' USING ERRCODE = 'P0001';
        END IF;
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
    RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
END
$$;

REVOKE ALL ON FUNCTION public.ships_cash_movement_guard() FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS ships_cash_movement_guard ON public."shipsCashMovement";
CREATE TRIGGER ships_cash_movement_guard
    BEFORE INSERT OR UPDATE OR DELETE ON public."shipsCashMovement"
    FOR EACH ROW EXECUTE FUNCTION public.ships_cash_movement_guard();

-- Locks the other bookings when a pair arrives and unlocks them when the last pair is gone.
CREATE OR REPLACE FUNCTION public.ships_cash_movement_lock() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    cash_id text;
    pairs_left boolean;
BEGIN
    cash_id := CASE WHEN TG_OP = 'DELETE' THEN OLD."shipsCashId"::text ELSE NEW."shipsCashId"::text END;
    SELECT EXISTS (
        SELECT 1 FROM public."shipsCashMovement" AS m
        WHERE m."shipsCashId"::text = cash_id AND coalesce(m."compensationBooking", false)
    ) INTO pairs_left;
    PERFORM set_config('velmar.ships_cash_locking', 'on', true);
    IF pairs_left THEN
        UPDATE public."shipsCashMovement" AS m SET "compensationLockedAt" = clock_timestamp()
            WHERE m."shipsCashId"::text = cash_id AND m."compensationLockedAt" IS NULL
              AND NOT public.ships_cash_is_pair(m);
    ELSE
        UPDATE public."shipsCashMovement" AS m SET "compensationLockedAt" = NULL
            WHERE m."shipsCashId"::text = cash_id AND m."compensationLockedAt" IS NOT NULL;
    END IF;
    PERFORM set_config('velmar.ships_cash_locking', 'off', true);
    RETURN NULL;
END
$$;

REVOKE ALL ON FUNCTION public.ships_cash_movement_lock() FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS ships_cash_movement_lock ON public."shipsCashMovement";
CREATE TRIGGER ships_cash_movement_lock
    AFTER INSERT OR DELETE ON public."shipsCashMovement"
    FOR EACH ROW EXECUTE FUNCTION public.ships_cash_movement_lock();

-- No pending payment enters a closed cash.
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
    RETURN NEW;
END
$$;

REVOKE ALL ON FUNCTION public.ships_cash_pending_guard() FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS ships_cash_pending_guard ON public."shipsCashPendingPayment";
CREATE TRIGGER ships_cash_pending_guard
    BEFORE INSERT ON public."shipsCashPendingPayment"
    FOR EACH ROW EXECUTE FUNCTION public.ships_cash_pending_guard();

-- The receiver confirms a pending payment: the settlement pair is booked in the payer's name and the
-- request removed, in one transaction.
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

    DELETE FROM public."shipsCashPendingPayment" AS p WHERE p.id = pending.id;
END
$$;

REVOKE ALL ON FUNCTION public.confirm_ships_cash_pending_payment(text, text) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.confirm_ships_cash_pending_payment(text, text) TO authenticated, service_role;

-- Writes a cash's bookings from the client's list: new bookings are inserted; a stored booking is changed
-- only when the element carries the `updated_at` the client read and that is still the stored one
-- (otherwise the whole call fails with 40001 "ships_cash_conflict" and the booking's id, and nothing is
-- written). Bookings missing from the list are kept: deleting is its own request. An empty list is refused
-- unless p_allow_empty, and changes nothing either way. Rights as for single bookings: the crew enters its
-- own bookings, a skipper any (also converting all of them to another currency).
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
    skipper boolean;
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
    skipper := public.is_ships_cash_skipper(p_ships_cash_id);

    FOR element IN SELECT value FROM jsonb_array_elements(p_movements) LOOP
        IF coalesce(element ->> 'id', '') = '' THEN
            RAISE EXCEPTION 'a booking without id' USING ERRCODE = '22023';
        END IF;
        SELECT * INTO stored FROM public."shipsCashMovement" AS m WHERE m.id::text = element ->> 'id' FOR UPDATE;
        IF FOUND THEN
            IF stored."shipsCashId"::text IS DISTINCT FROM p_ships_cash_id THEN
                RAISE EXCEPTION 'booking % belongs to another cash', element ->> 'id' USING ERRCODE = '42501';
            END IF;
            IF NOT (skipper OR stored."fromUserId"::text = caller
                    OR (coalesce(stored."compensationBooking", false) AND stored."toUserId"::text = caller)) THEN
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
            IF NOT (skipper OR element ->> 'fromUserId' = caller OR element ->> 'toUserId' = caller) THEN
                RAISE EXCEPTION 'a booking in someone else''s name' USING ERRCODE = '42501';
            END IF;
            INSERT INTO public."shipsCashMovement" (id, "shipsCashId", "fromUserId", "fromUserName", "toUserId",
                                                    "toUserName", "movementDate", amount, description,
                                                    "documentPath", "documentName", "compensationBooking",
                                                    "compensationBookingCounterId", "isManualSpec",
                                                    "shareAmount")
            VALUES (element ->> 'id', p_ships_cash_id, coalesce(element ->> 'fromUserId', ''),
                    coalesce(element ->> 'fromUserName', ''),
                    coalesce(element ->> 'toUserId', ''), coalesce(element ->> 'toUserName', ''),
                    (element ->> 'movementDate')::timestamptz, coalesce((element ->> 'amount')::double precision, 0),
                    coalesce(element ->> 'description', ''), coalesce(element ->> 'documentPath', ''), coalesce(element ->> 'documentName', ''),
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
