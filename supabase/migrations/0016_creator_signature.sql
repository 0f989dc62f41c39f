-- The creator's signature on the crew's papers.
--
-- The mile book and the mileage certificate of a crew member carry the signature of the cruise's creator
-- when the creator skippers the cruise. The signature picture ("signatureUint8ListString") of a user
-- therefore reaches, through the view "crewMateUserData", the user themselves and every member of the crew of
-- a cruise that user created; everybody else (crew mates of other cruises, supporters holding a grant) reads
-- it as NULL. The rest of the view stays as it was: its columns in their order, the new one last, and the
-- private fields under may_see_passport_of. Another user's record is read through this view only, never from
-- "userData", whose own-row rule stays: AI key overrides, session ids and flags reach nobody else.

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
       CASE WHEN public.may_see_passport_of(u.id) THEN u.city END AS city,
       CASE WHEN u.id = auth.uid()
                 OR EXISTS (SELECT 1
                            FROM public."cruisesData" AS c
                            JOIN public."crewData" AS m ON m."cruisesId" = c.id
                            WHERE c."creatorId" = u.id AND m."userId" = auth.uid())
            THEN u."signatureUint8ListString" END AS "signatureUint8ListString"
FROM public."userData" AS u
WHERE u.id = auth.uid()
   OR public.shares_cruise_with(u.id)
   OR EXISTS (SELECT 1 FROM public."crewData" AS m
              WHERE m."userId" = u.id AND public.has_active_support_grant(m."cruisesId"))
   OR EXISTS (SELECT 1 FROM public."cruisesData" AS c
              WHERE c."creatorId" = u.id AND public.has_active_support_grant(c.id));

REVOKE ALL ON public."crewMateUserData" FROM PUBLIC, anon, authenticated;
GRANT SELECT ON public."crewMateUserData" TO authenticated, service_role;
