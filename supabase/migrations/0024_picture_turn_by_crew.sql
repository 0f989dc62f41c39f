-- The crew turns the pictures of its cruise.
--
-- The gallery offers "turn right" on every picture, but a picture row is changed only by the user who added
-- it. turn_picture changes a picture's rotation, and nothing else, for
--   - the user who added it, where the row's own update rule lets them write (as before), and
--   - a member of the cruise whose gallery or logbook holds it (creator, co-skipper or crew), unless a diary
--     keeps it for its writer.
-- Membership is read from the server's rows (picture_owner, is_cruise_member), never from anything the caller
-- sends. Everybody else gets 42501, also for an id that names no picture, so that nobody learns which ids are
-- stored. The row rules of "picturesData" stay as they were.

CREATE OR REPLACE FUNCTION public.turn_picture(p_id text, p_turn integer) RETURNS void
    LANGUAGE plpgsql
    VOLATILE
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    caller uuid := auth.uid();
    stored public."picturesData";
    kind text;
    cruise text;
BEGIN
    IF caller IS NULL THEN
        RAISE EXCEPTION 'not signed in' USING ERRCODE = '42501';
    END IF;
    IF p_turn IS NULL OR p_turn NOT BETWEEN 0 AND 3 THEN
        RAISE EXCEPTION 'a turn is 0, 1, 2 or 3 quarter turns' USING ERRCODE = '22023';
    END IF;
    SELECT * INTO stored FROM public."picturesData" WHERE id = p_id FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'PICTURE_NOT_TURNABLE' USING ERRCODE = '42501';
    END IF;
    IF NOT (stored."userId" = caller AND coalesce(public.may_write_pictures_of(stored."storageId"), false)) THEN
        SELECT o.owner_kind, o.cruise_id INTO kind, cruise FROM public.picture_owner(stored."storageId") AS o;
        IF coalesce(kind NOT IN ('cruise', 'logbook'), true)
           OR public.diary_held_picture_writer(stored.id) IS NOT NULL
           OR NOT coalesce(public.is_cruise_member(cruise), false) THEN
            RAISE EXCEPTION 'PICTURE_NOT_TURNABLE' USING ERRCODE = '42501';
        END IF;
    END IF;
    UPDATE public."picturesData" SET "rotationTurn" = p_turn WHERE id = stored.id;
END
$$;

REVOKE ALL ON FUNCTION public.turn_picture(text, integer) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.turn_picture(text, integer) TO authenticated, service_role;
