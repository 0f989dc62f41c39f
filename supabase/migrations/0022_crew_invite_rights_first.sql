-- The crew invitation checks the caller's rights before anything else: somebody who is not in the cruise's crew
-- learns nothing about it, not even whether it exists (the answer is the one for a cruise that is not stored),
-- a plain crew member is refused (42501), and the cruise's row is locked only for its skippers.
--
-- An invitation by address is claimed only by an account whose address is confirmed: crew_invite adds at once
-- only the account whose confirmed sign-in address it is, and a pending invitation is claimed when the address
-- is confirmed (user_data_join_invited_crews). A backend that confirms addresses at sign-up without a link makes
-- every address count as confirmed: invitations are safe only where sign-up asks for the confirmation link.

CREATE OR REPLACE FUNCTION public.crew_invite(p_cruises_id text, p_email text, p_name text) RETURNS jsonb
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    invited_address text := lower(btrim(coalesce(p_email, '')));
    invitee uuid;
    cruise_name text;
    invitation public."crewInvitations";
BEGIN
    IF auth.uid() IS NULL THEN
        RAISE EXCEPTION 'not signed in' USING ERRCODE = '42501';
    END IF;
    IF NOT public.is_cruise_skipper(p_cruises_id) THEN
        IF public.is_cruise_member(p_cruises_id) THEN
            RAISE EXCEPTION 'only skippers invite to cruise %', p_cruises_id USING ERRCODE = '42501';
        END IF;
        RAISE EXCEPTION 'CRUISE_NOT_SAVED' USING ERRCODE = 'P0002';
    END IF;
    IF invited_address !~ '^[^@[:space:]]+@[^@[:space:]]+\.[^@[:space:]]+$' THEN
        RAISE EXCEPTION 'EMAIL_INVALID' USING ERRCODE = '22023';
    END IF;
    SELECT name INTO cruise_name FROM public."cruisesData" WHERE id = p_cruises_id FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'CRUISE_NOT_SAVED' USING ERRCODE = 'P0002';
    END IF;

    SELECT a.id INTO invitee
    FROM auth.users AS a
    WHERE lower(a.email) = invited_address
      AND a.email_confirmed_at IS NOT NULL
      AND a.deleted_at IS NULL
      AND EXISTS (SELECT 1 FROM public."userData" AS u WHERE u.id = a.id)
    ORDER BY a.created_at
    LIMIT 1;
    IF FOUND THEN
        PERFORM public.cruise_crew_add(p_cruises_id, invitee, p_name);
        RETURN jsonb_build_object(
            'status', 'registered',
            'user', (SELECT jsonb_build_object('id', u.id, 'name', u.name, 'email', invited_address,
                                               'language', u.language, 'photoUrl', u."photoUrl",
                                               'imageUint8ListString', u."imageUint8ListString")
                     FROM public."userData" AS u WHERE u.id = invitee));
    END IF;

    UPDATE public."crewInvitations"
    SET name = coalesce(nullif(btrim(p_name), ''), name), "expiresAt" = now() + interval '30 days',
        "invitedByUserId" = auth.uid()
    WHERE "cruisesId" = p_cruises_id AND email = invited_address AND status = 'pending'
    RETURNING * INTO invitation;
    IF NOT FOUND THEN
        INSERT INTO public."crewInvitations" ("cruisesId", email, name, "invitedByUserId")
        VALUES (p_cruises_id, invited_address, coalesce(btrim(p_name), ''), auth.uid())
        RETURNING * INTO invitation;
    END IF;
    RETURN jsonb_build_object('status', 'invited', 'invitation', to_jsonb(invitation),
                              'mail', jsonb_build_object('cruiseName', cruise_name,
                                                         'inviterName', (SELECT u.name FROM public."userData" AS u
                                                                         WHERE u.id = auth.uid())));
END
$$;

REVOKE ALL ON FUNCTION public.crew_invite(text, text, text) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.crew_invite(text, text, text) TO service_role;
