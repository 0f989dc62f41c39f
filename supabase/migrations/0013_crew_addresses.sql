-- Address, postcode and city of crew mates.
--
-- The crew list names every member's address, so these fields follow the rule the passport fields follow: they
-- reach the user themselves and the skippers (creator and co-skippers) of a cruise that the user created or
-- has opened as a member; everybody else reads them as NULL. The rule stays in one place,
-- may_see_passport_of, and every road to another user's record goes through the view "crewMateUserData":
-- the crew load embeds it, crew_mate_user_json reads it and load_cruises_full nests that JSON in its crew.

COMMENT ON FUNCTION public.may_see_passport_of(uuid) IS
    'The caller may see the user''s private fields (passport, address, postcode, city): it is the caller, or the '
    'caller skippers a cruise that the user created or opened as a member.';

-- The address fields come last: a replaced view keeps its existing columns in their order.
CREATE OR REPLACE VIEW public."crewMateUserData" WITH (security_barrier) AS
SELECT u.id,
       u.name,
       u.email,
       u.language,
       u."photoUrl",
       u."imageUint8ListString",
       CASE WHEN public.may_see_passport_of(u.id) THEN u."passPortNumber" END AS "passPortNumber",
       CASE WHEN public.may_see_passport_of(u.id) THEN u."passPortNationality" END AS "passPortNationality",
       CASE WHEN public.may_see_passport_of(u.id) THEN u."passPortValidUntil" END AS "passPortValidUntil",
       CASE WHEN public.may_see_passport_of(u.id) THEN u."passPortExhibitionVenue" END AS "passPortExhibitionVenue",
       CASE WHEN public.may_see_passport_of(u.id) THEN u.address END AS address,
       CASE WHEN public.may_see_passport_of(u.id) THEN u.postcode END AS postcode,
       CASE WHEN public.may_see_passport_of(u.id) THEN u.city END AS city
FROM public."userData" AS u
WHERE u.id = auth.uid() OR public.shares_cruise_with(u.id);

REVOKE ALL ON public."crewMateUserData" FROM PUBLIC, anon, authenticated;
GRANT SELECT ON public."crewMateUserData" TO authenticated, service_role;
