-- A skipper's save removes only the crew members that the saving client itself took out of the crew.
--
-- Until now the crew of the whole-cruise save was the whole crew: every stored member the payload left out was
-- deleted. A client whose copy of the cruise predates a change of the crew (somebody who accepted an invitation
-- meanwhile) therefore deleted that member with any save, without anybody knowing. Now a member the client
-- took out comes in the crew payload as {"userId": …, "removed": true}; only such members are deleted. Members
-- the payload does not mention stay as they are.

-- The crew of the save: members are written in payload order, matched by user; elements marked "removed" name
-- the members the client took out, who are deleted unless the payload also lists them as members (never the
-- creator). Members the payload does not name stay. The creator flag follows the cruise's creator. Answers the
-- members' user ids in payload order, or NULL when no crew was given.
CREATE OR REPLACE FUNCTION public.cruise_sync_crew(p_cruise_id text, p_creator_id uuid, p_crew jsonb)
    RETURNS uuid[]
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
DECLARE
    member jsonb;
    member_user uuid;
    member_id text;
    ordered uuid[] := '{}';
    removed uuid[] := '{}';
BEGIN
    IF jsonb_typeof(p_crew) IS DISTINCT FROM 'array' THEN
        RETURN NULL;
    END IF;
    FOR member IN SELECT value FROM jsonb_array_elements(p_crew) LOOP
        member_user := nullif(member ->> 'userId', '')::uuid;
        IF member_user IS NULL THEN
            RAISE EXCEPTION 'a crew member has no user id' USING ERRCODE = '22023';
        END IF;
        IF member -> 'removed' = 'true'::jsonb THEN
            removed := removed || member_user;
        ELSIF NOT member_user = ANY (ordered) THEN
            ordered := ordered || member_user;
        END IF;
    END LOOP;

    DELETE FROM public."crewData"
    WHERE "cruisesId" = p_cruise_id
      AND "userId" = ANY (removed)
      AND "userId" <> ALL (ordered)
      AND "userId" <> p_creator_id;

    FOR member IN SELECT DISTINCT ON (nullif(e.value ->> 'userId', '')::uuid) e.value
                  FROM jsonb_array_elements(p_crew) WITH ORDINALITY AS e (value, ord)
                  WHERE e.value -> 'removed' IS DISTINCT FROM 'true'::jsonb
                  ORDER BY nullif(e.value ->> 'userId', '')::uuid, e.ord LOOP
        member_user := (member ->> 'userId')::uuid;
        member_id := nullif(member ->> 'id', '');
        -- a row id already taken by another member or cruise is not taken over
        IF member_id IS NULL OR EXISTS (SELECT 1 FROM public."crewData"
                                        WHERE id = member_id
                                          AND ("cruisesId" <> p_cruise_id OR "userId" <> member_user)) THEN
            member_id := gen_random_uuid()::text;
        END IF;
        INSERT INTO public."crewData" AS m (id, "cruisesId", "userId", name, "crewRole", creator, "shipsCashExclude")
        VALUES (member_id, p_cruise_id, member_user, coalesce(member ->> 'name', ''),
                coalesce((member ->> 'crewRole')::integer, 0), member_user = p_creator_id,
                coalesce((member ->> 'shipsCashExclude')::boolean, false))
        ON CONFLICT ("cruisesId", "userId") DO UPDATE
        SET id = EXCLUDED.id, name = EXCLUDED.name, "crewRole" = EXCLUDED."crewRole", creator = EXCLUDED.creator,
            "shipsCashExclude" = EXCLUDED."shipsCashExclude";
    END LOOP;
    RETURN ordered;
END
$$;

REVOKE ALL ON FUNCTION public.cruise_sync_crew(text, uuid, jsonb) FROM PUBLIC, anon, authenticated, service_role;
