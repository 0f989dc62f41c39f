-- Change capture for the realtime service. Every table of the publication `supabase_realtime` gets a row trigger
-- that queues each change in realtime.changes and announces its id on the notification channel
-- `realtime_changes`; the stand-in listens, delivers the queued changes to its subscribers and deletes them.
-- Safe to run on every start.
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_publication WHERE pubname = 'supabase_realtime') THEN
        CREATE PUBLICATION supabase_realtime;
    END IF;
END
$$;

CREATE SCHEMA IF NOT EXISTS realtime;
REVOKE ALL ON SCHEMA realtime FROM PUBLIC;
GRANT USAGE ON SCHEMA realtime TO authenticator;

CREATE TABLE IF NOT EXISTS realtime.changes (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    table_oid oid NOT NULL,
    schema_name text NOT NULL,
    table_name text NOT NULL,
    type text NOT NULL,
    record jsonb,
    old_record jsonb,
    columns jsonb NOT NULL,
    primary_key text[] NOT NULL,
    captured_at timestamptz NOT NULL DEFAULT clock_timestamp()
);
REVOKE ALL ON realtime.changes FROM PUBLIC;

-- The row trigger. old_record holds the replica identity: the primary key by default, every column with
-- REPLICA IDENTITY FULL, the index's columns with REPLICA IDENTITY USING INDEX, nothing with NOTHING.
CREATE OR REPLACE FUNCTION realtime.capture_change() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
    identity "char";
    key_columns text[];
    identity_columns text[];
    old_values jsonb;
    change_id bigint;
BEGIN
    SELECT c.relreplident INTO identity FROM pg_class c WHERE c.oid = TG_RELID;
    SELECT coalesce(array_agg(a.attname::text ORDER BY array_position(i.indkey::int2[], a.attnum)), '{}')
        INTO key_columns
        FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY (i.indkey::int2[])
        WHERE i.indrelid = TG_RELID AND i.indisprimary;
    IF TG_OP <> 'INSERT' THEN
        old_values := to_jsonb(OLD);
        IF identity = 'i' THEN
            SELECT coalesce(array_agg(a.attname::text), '{}') INTO identity_columns
                FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY (i.indkey::int2[])
                WHERE i.indrelid = TG_RELID AND i.indisreplident;
        ELSIF identity = 'n' THEN
            identity_columns := '{}';
        ELSIF identity = 'd' THEN
            identity_columns := key_columns;
        END IF;
        IF identity_columns IS NOT NULL THEN
            SELECT coalesce(jsonb_object_agg(e.key, e.value), '{}') INTO old_values
                FROM jsonb_each(old_values) e WHERE e.key = ANY (identity_columns);
        END IF;
    END IF;
    INSERT INTO realtime.changes (table_oid, schema_name, table_name, type, record, old_record, columns, primary_key)
    VALUES (TG_RELID,
            TG_TABLE_SCHEMA,
            TG_TABLE_NAME,
            TG_OP,
            CASE WHEN TG_OP <> 'DELETE' THEN to_jsonb(NEW) END,
            old_values,
            (SELECT jsonb_agg(jsonb_build_object('name', a.attname, 'type', t.typname) ORDER BY a.attnum)
                 FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid
                 WHERE a.attrelid = TG_RELID AND a.attnum > 0 AND NOT a.attisdropped),
            key_columns)
    RETURNING id INTO change_id;
    PERFORM pg_notify('realtime_changes', change_id::text);
    RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION realtime.capture_change() FROM PUBLIC;

-- Gives every table of the publication the capture trigger and takes it from tables that left it.
CREATE OR REPLACE FUNCTION realtime.ensure_triggers() RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
    target regclass;
BEGIN
    FOR target IN
        SELECT c.oid FROM pg_publication_tables p
            JOIN pg_namespace n ON n.nspname = p.schemaname
            JOIN pg_class c ON c.relnamespace = n.oid AND c.relname = p.tablename
        WHERE p.pubname = 'supabase_realtime' AND c.relkind = 'r' AND p.schemaname <> 'realtime'
            AND NOT EXISTS (SELECT 1 FROM pg_trigger t WHERE t.tgrelid = c.oid AND t.tgname = 'realtime_capture')
    LOOP
        EXECUTE format('CREATE TRIGGER realtime_capture AFTER INSERT OR UPDATE OR DELETE ON %s '
                       'FOR EACH ROW EXECUTE FUNCTION realtime.capture_change()', target);
    END LOOP;
    FOR target IN
        SELECT t.tgrelid FROM pg_trigger t
        WHERE t.tgname = 'realtime_capture' AND t.tgfoid = 'realtime.capture_change()'::regprocedure
            AND NOT EXISTS (
                SELECT 1 FROM pg_publication_tables p
                    JOIN pg_namespace n ON n.nspname = p.schemaname
                    JOIN pg_class c ON c.relnamespace = n.oid AND c.relname = p.tablename
                WHERE p.pubname = 'supabase_realtime' AND c.oid = t.tgrelid)
    LOOP
        EXECUTE format('DROP TRIGGER realtime_capture ON %s', target);
    END LOOP;
END
$$;
REVOKE ALL ON FUNCTION realtime.ensure_triggers() FROM PUBLIC;

-- A migration that adds a table to the publication (or creates one in a FOR ALL TABLES publication) is covered
-- right away, without a restart.
CREATE OR REPLACE FUNCTION realtime.on_publication_change() RETURNS event_trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp
AS $$
BEGIN
    IF tg_tag LIKE '%PUBLICATION' OR EXISTS (
        SELECT 1 FROM pg_publication p
        WHERE p.pubname = 'supabase_realtime'
            AND (p.puballtables OR EXISTS (SELECT 1 FROM pg_publication_namespace n WHERE n.pnpubid = p.oid))) THEN
        PERFORM realtime.ensure_triggers();
    END IF;
END
$$;
REVOKE ALL ON FUNCTION realtime.on_publication_change() FROM PUBLIC;

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_event_trigger WHERE evtname = 'realtime_publication_change') THEN
        CREATE EVENT TRIGGER realtime_publication_change ON ddl_command_end
            WHEN TAG IN ('CREATE PUBLICATION', 'ALTER PUBLICATION', 'CREATE TABLE', 'CREATE TABLE AS', 'SELECT INTO')
            EXECUTE FUNCTION realtime.on_publication_change();
    END IF;
END
$$;

-- What a change to a row may show to each subscriber. For every principal ({"role", "claims"}, sorted by role)
-- the row is looked up by its key as that role, under its claims, exactly like a REST read: when the row rules
-- let the role see it, the principal gets the change's record and old record cut down to the columns the role
-- may read (the key always stays in the old record). Runs as `authenticator`, which may switch to the API
-- roles; one prepared statement per table keeps the planning out of the loop.
CREATE OR REPLACE FUNCTION realtime.visible_records(target oid, record jsonb, old_record jsonb, key_columns text[],
                                                   principals jsonb)
    RETURNS TABLE (principal int, visible jsonb, visible_old jsonb)
    LANGUAGE plpgsql
AS $$
DECLARE
    relation text;
    key_condition text;
    key_values text;
    statement_name text;
    entry jsonb;
    idx int := 0;
    checked_role text;
    readable text[];
    shown jsonb;
    shown_old jsonb;
    found boolean;
BEGIN
    PERFORM pg_catalog.set_config('transaction_read_only', 'on', true),
            pg_catalog.set_config('plan_cache_mode', 'force_generic_plan', true);
    SELECT pg_catalog.format('%I.%I', n.nspname, c.relname) INTO relation
        FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = target;
    SELECT pg_catalog.string_agg(pg_catalog.format('t.%1$I = k.%1$I', k), ' AND ') INTO key_condition
        FROM pg_catalog.unnest(key_columns) AS k;
    SELECT pg_catalog.jsonb_object_agg(o.key, o.value)::text INTO key_values
        FROM pg_catalog.jsonb_each(record) AS o WHERE o.key = ANY (key_columns);
    IF relation IS NULL OR key_condition IS NULL OR key_values IS NULL THEN
        RETURN;
    END IF;
    statement_name := 'realtime_visible_' || pg_catalog.md5(relation || ' ' || key_condition);
    IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_prepared_statements AS p WHERE p.name = statement_name) THEN
        EXECUTE pg_catalog.format('PREPARE %I(jsonb) AS SELECT EXISTS (SELECT FROM %s AS t, '
                                  'pg_catalog.jsonb_populate_record(NULL::%s, $1) AS k WHERE %s)',
                                  statement_name, relation, relation, key_condition);
    END IF;
    PERFORM pg_catalog.set_config('search_path', 'public, extensions', true);
    FOR entry IN SELECT e FROM pg_catalog.jsonb_array_elements(principals) AS e LOOP
        BEGIN
            -- What a role may read is worked out once for the principals of that role.
            IF checked_role IS DISTINCT FROM entry ->> 'role' THEN
                PERFORM pg_catalog.set_config('role', entry ->> 'role', true),
                        pg_catalog.set_config('request.jwt.claim.role', entry ->> 'role', true);
                SELECT pg_catalog.array_agg(a.attname::text) INTO readable
                    FROM pg_catalog.pg_attribute a
                    WHERE a.attrelid = target AND a.attnum > 0 AND NOT a.attisdropped
                        AND pg_catalog.has_column_privilege(target, a.attnum, 'SELECT');
                shown := (SELECT pg_catalog.jsonb_object_agg(o.key, o.value)
                              FROM pg_catalog.jsonb_each(record) AS o WHERE o.key = ANY (readable));
                shown_old := (SELECT pg_catalog.jsonb_object_agg(o.key, o.value)
                                  FROM pg_catalog.jsonb_each(old_record) AS o
                                  WHERE o.key = ANY (key_columns) OR o.key = ANY (readable));
                checked_role := entry ->> 'role';
            END IF;
            IF readable IS NOT NULL THEN
                PERFORM pg_catalog.set_config('request.jwt.claims', (entry -> 'claims')::text, true),
                        pg_catalog.set_config('request.jwt.claim.sub', coalesce(entry -> 'claims' ->> 'sub', ''), true);
                EXECUTE pg_catalog.format('EXECUTE %I(%L)', statement_name, key_values) INTO found;
                IF found THEN
                    principal := idx;
                    visible := shown;
                    visible_old := shown_old;
                    RETURN NEXT;
                END IF;
            END IF;
        EXCEPTION WHEN OTHERS THEN
            -- a role that may not read the table sees nothing of it; the role is set again for the next one
            checked_role := NULL;
        END;
        idx := idx + 1;
    END LOOP;
    PERFORM pg_catalog.set_config('role', 'none', true);
END
$$;
REVOKE ALL ON FUNCTION realtime.visible_records(oid, jsonb, jsonb, text[], jsonb) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION realtime.visible_records(oid, jsonb, jsonb, text[], jsonb) TO authenticator;

-- A deleted row cannot be read any more: each role that may read some column of the table gets the old record
-- cut down to the key, plus the columns it may read when the table has no row rules.
CREATE OR REPLACE FUNCTION realtime.deleted_records(target oid, old_record jsonb, key_columns text[], roles text[])
    RETURNS TABLE (role text, visible_old jsonb)
    LANGUAGE sql STABLE
    SET search_path = pg_catalog, pg_temp
AS $$
    SELECT r.role,
           (SELECT coalesce(jsonb_object_agg(o.key, o.value), '{}')
                FROM jsonb_each(old_record) AS o
                LEFT JOIN pg_attribute a ON a.attrelid = target AND a.attname = o.key AND NOT a.attisdropped
                WHERE o.key = ANY (key_columns)
                    OR (NOT c.relrowsecurity AND a.attnum > 0
                        AND has_column_privilege(r.role, target, a.attnum, 'SELECT')))
        FROM unnest(roles) AS r(role)
        JOIN pg_class c ON c.oid = target
        WHERE EXISTS (SELECT 1 FROM pg_attribute a
                          WHERE a.attrelid = target AND a.attnum > 0 AND NOT a.attisdropped
                              AND has_column_privilege(r.role, target, a.attnum, 'SELECT'))
$$;
REVOKE ALL ON FUNCTION realtime.deleted_records(oid, jsonb, text[], text[]) FROM PUBLIC;
