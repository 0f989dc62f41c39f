-- Cruises and everything under them: the cruise row, its places, crew and crew invitations, the ship, the
-- pictures, the ship's cash with its bookings and pending payments, the shopping lists and the recipes; the
-- shared harbour database; the view through which crew mates see each other; the procedures the application
-- calls for the cruise list, the whole-cruise save, co-skippers, routes and deletes; the two document buckets.
--
-- Who may do what:
-- * A cruise and everything under it is reachable by its creator, its co-skippers and its crew members
--   (public.is_cruise_member). Creator and co-skippers are its skippers (public.is_cruise_skipper). Later
--   migrations may replace both helpers (support grants), so every rule goes through them.
-- * Skippers write the cruise row, its places, crew, ship and ship's cash; a plain crew member writes only
--   shopping lists, their entries and recipes (and the bookings of the ship's cash).
-- * Only the creator deletes a cruise and sets its co-skippers.
-- * A ship belongs to its owner ("ownerId", always the user who first stored it); the crews of the cruises
--   that use it may read it. Only the owner deletes it.
-- * Another user's user row reaches a crew mate only through the view "crewMateUserData".
-- Ids of records are text: the application makes them and may send them empty. Columns naming a user are uuid
-- unless the application stores other values in them (a booking's receiver may be "shipsCash").

-- ---------------------------------------------------------------------------------------------- tables

CREATE TABLE IF NOT EXISTS public."cruisesData" (
    id text PRIMARY KEY,
    -- The owner; always the creator.
    "userId" uuid NOT NULL,
    "creatorId" uuid NOT NULL,
    name text NOT NULL DEFAULT '',
    description text NOT NULL DEFAULT '',
    "startPlaceId" text,
    "endPlaceId" text,
    "cruisesStartDateTime" timestamptz,
    "cruisesEndDateTime" timestamptz,
    "cruisesCardColor" text NOT NULL DEFAULT 'FF000000' CHECK ("cruisesCardColor" ~ '^[0-9A-Fa-f]{1,8}$'),
    "cruisesFontColor" text NOT NULL DEFAULT 'FFFFFFFF' CHECK ("cruisesFontColor" ~ '^[0-9A-Fa-f]{1,8}$'),
    "cruisesImageUint8ListString" text,
    -- The recorded routes as one JSON text (a list of route objects).
    "polylineRoutes" text,
    "shipDataId" text,
    "shipsCashId" text,
    -- Storage paths in the bucket cruisesDataDocuments and their display names, each list joined by ";".
    "documentPath" text NOT NULL DEFAULT '',
    "documentName" text NOT NULL DEFAULT '',
    "crewListLanguage" text NOT NULL DEFAULT 'en'
        CHECK ("crewListLanguage" IN ('de', 'hr', 'it', 'es', 'fr', 'en')),
    -- The crew's user ids in crew order joined by ","; kept by the server from the crew rows.
    "crewMemberIdList" text NOT NULL DEFAULT '',
    -- The co-skippers' user ids joined by ","; written only by set_cruise_co_skippers.
    "coSkipperUserIds" text NOT NULL DEFAULT '',
    "coverPictureId" text,
    "excludeFromActive" boolean NOT NULL DEFAULT false,
    "totalDistance" double precision NOT NULL DEFAULT 0,
    "avgSpeed" double precision NOT NULL DEFAULT 0,
    "totalEngineHours" double precision NOT NULL DEFAULT 0,
    -- Set by the trigger below to the user whose request changed the row.
    "lastModifiedByUserId" uuid,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "cruisesData_creatorId_idx" ON public."cruisesData" ("creatorId");
CREATE INDEX IF NOT EXISTS "cruisesData_shipDataId_idx" ON public."cruisesData" ("shipDataId");

CREATE TABLE IF NOT EXISTS public."crewData" (
    id text PRIMARY KEY,
    "cruisesId" text NOT NULL REFERENCES public."cruisesData" (id) ON DELETE CASCADE,
    "userId" uuid NOT NULL REFERENCES public."userData" (id) ON DELETE CASCADE,
    name text NOT NULL DEFAULT '',
    -- Index of the board role: 0 unknown … 4 guest … 7 cruisesCreator.
    "crewRole" integer NOT NULL DEFAULT 0 CHECK ("crewRole" BETWEEN 0 AND 7),
    -- The member who created the cruise; kept equal to "userId" = the cruise's "creatorId".
    creator boolean NOT NULL DEFAULT false,
    "shipsCashExclude" boolean NOT NULL DEFAULT false,
    created_at timestamptz NOT NULL DEFAULT now(),
    CONSTRAINT "crewData_one_row_per_user" UNIQUE ("cruisesId", "userId")
);

CREATE INDEX IF NOT EXISTS "crewData_userId_idx" ON public."crewData" ("userId");

-- Invitations of people who have no account yet; they join the crew when they register (trigger below).
CREATE TABLE IF NOT EXISTS public."crewInvitations" (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    "cruisesId" text NOT NULL REFERENCES public."cruisesData" (id) ON DELETE CASCADE,
    email text NOT NULL CHECK (email = lower(email)),
    name text NOT NULL DEFAULT '',
    status text NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'accepted')),
    "createdAt" timestamptz NOT NULL DEFAULT now(),
    "expiresAt" timestamptz NOT NULL DEFAULT now() + interval '30 days',
    "invitedByUserId" uuid
);

CREATE UNIQUE INDEX IF NOT EXISTS "crewInvitations_one_pending_per_address"
    ON public."crewInvitations" ("cruisesId", email) WHERE status = 'pending';
CREATE INDEX IF NOT EXISTS "crewInvitations_pending_email_idx"
    ON public."crewInvitations" (email) WHERE status = 'pending';

CREATE TABLE IF NOT EXISTS public."shipData" (
    id text PRIMARY KEY,
    -- The user who first stored the ship; set by the server, never changed by clients.
    "ownerId" uuid NOT NULL,
    name text NOT NULL DEFAULT '',
    "modelName" text NOT NULL DEFAULT '',
    "yearOfConstruction" double precision NOT NULL DEFAULT 0,
    "lengthOverall" double precision NOT NULL DEFAULT 0,
    width double precision NOT NULL DEFAULT 0,
    draught double precision NOT NULL DEFAULT 0,
    cabins double precision NOT NULL DEFAULT 0,
    berth double precision NOT NULL DEFAULT 0,
    "additionalBerth" double precision NOT NULL DEFAULT 0,
    toilets double precision NOT NULL DEFAULT 0,
    "maxPersons" double precision NOT NULL DEFAULT 0,
    "mainSailType" integer NOT NULL DEFAULT 0 CHECK ("mainSailType" BETWEEN 0 AND 1),
    "genuaType" integer NOT NULL DEFAULT 0 CHECK ("genuaType" BETWEEN 0 AND 1),
    "steeringType" integer NOT NULL DEFAULT 0 CHECK ("steeringType" BETWEEN 0 AND 3),
    "oarBlades" double precision NOT NULL DEFAULT 0,
    "engineType" text NOT NULL DEFAULT '',
    "engineManufactor" text NOT NULL DEFAULT '',
    "fuelTankSize" double precision NOT NULL DEFAULT 0,
    "waterTankSize" double precision NOT NULL DEFAULT 0,
    deposit double precision NOT NULL DEFAULT 0,
    -- Storage path of the ship's document in the bucket shipDataPDF, and its display name.
    "pathPDF" text NOT NULL DEFAULT '',
    "pathName" text NOT NULL DEFAULT '',
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "shipData_ownerId_idx" ON public."shipData" ("ownerId");

-- Places: the start and end places of cruises (and places of the place details). A cruise's place carries the
-- cruise's id; "userId" is the user who first stored it.
CREATE TABLE IF NOT EXISTS public."placeData" (
    id text PRIMARY KEY,
    "userId" uuid,
    "cruisesId" text REFERENCES public."cruisesData" (id) ON DELETE CASCADE,
    "maritimeLocationId" text,
    name text NOT NULL DEFAULT '',
    description text NOT NULL DEFAULT '',
    "googleMapsUri" text NOT NULL DEFAULT '',
    "googleMapsReviewsUri" text NOT NULL DEFAULT '',
    street text NOT NULL DEFAULT '',
    postcode text NOT NULL DEFAULT '',
    city text NOT NULL DEFAULT '',
    country text NOT NULL DEFAULT '',
    "shortAddress" text NOT NULL DEFAULT '',
    "locationLat" double precision NOT NULL DEFAULT 0,
    "locationLng" double precision NOT NULL DEFAULT 0,
    "placeColor" text NOT NULL DEFAULT '00000000' CHECK ("placeColor" ~ '^[0-9A-Fa-f]{1,8}$'),
    -- Index: 0 harbour, 1 marina, 2 bay, 3 island, 4 empty.
    "placeType" integer NOT NULL DEFAULT 4 CHECK ("placeType" BETWEEN 0 AND 4),
    "placeImageUint8ListString" text NOT NULL DEFAULT '',
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "placeData_cruisesId_idx" ON public."placeData" ("cruisesId");

-- Harbours and anchorages: one shared database that every signed-in user reads and extends. The list columns
-- hold JSON texts (arrays of value names, or of picture ids).
CREATE TABLE IF NOT EXISTS public."maritimeLocationData" (
    id text PRIMARY KEY,
    "navilyId" text,
    "placeId" text,
    name text,
    "positionLat" double precision,
    "positionLng" double precision,
    rating double precision,
    "vhfChannel" integer,
    draught double precision,
    length double precision,
    berths integer,
    "countBuoys" integer,
    "maxLength" double precision,
    "picturesDataList" text,
    "bottomTypeList" text,
    "protectionList" text,
    "protectionScore" double precision,
    "dinghyReachableList" text,
    "mooringTypeList" text,
    "navilyUrl" text,
    "navilyPictureUrl" text,
    "createdAt" timestamptz,
    "changedAt" timestamptz
);

-- The harbour load asks for a map area.
CREATE INDEX IF NOT EXISTS "maritimeLocationData_position_idx"
    ON public."maritimeLocationData" ("positionLat", "positionLng");

-- One row per stored picture. "storageId" is the record the picture belongs to (a cruise, a harbour, a
-- logbook or diary entry); "userId" is the user who added it.
CREATE TABLE IF NOT EXISTS public."picturesData" (
    id text PRIMARY KEY,
    "userId" uuid NOT NULL,
    "userName" text NOT NULL DEFAULT '',
    name text NOT NULL DEFAULT '',
    "storageId" text NOT NULL DEFAULT '',
    "storageName" text NOT NULL DEFAULT '',
    "nameUuid" text NOT NULL DEFAULT '',
    "rotationTurn" integer NOT NULL DEFAULT 0,
    latitude double precision NOT NULL DEFAULT 0,
    longitude double precision NOT NULL DEFAULT 0,
    "pictureGetDate" timestamptz,
    created_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "picturesData_storageId_idx" ON public."picturesData" ("storageId");

-- The ship's cash of a cruise. Its balance is not stored: it is the sum of the bookings' amounts.
CREATE TABLE IF NOT EXISTS public."shipsCashData" (
    id text PRIMARY KEY,
    "cruisesId" text NOT NULL REFERENCES public."cruisesData" (id) ON DELETE CASCADE,
    "creationDateTime" timestamptz,
    -- Index: 0 unknown, 1 euro … 7 norwegianKrone.
    "shipsCashCurrency" integer NOT NULL DEFAULT 1 CHECK ("shipsCashCurrency" BETWEEN 0 AND 7),
    "shipsCashClosed" boolean NOT NULL DEFAULT false,
    "shipsCashCompensationOpen" boolean NOT NULL DEFAULT false,
    "shipsCashPaymentConfirmation" boolean NOT NULL DEFAULT false,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "shipsCashData_cruisesId_idx" ON public."shipsCashData" ("cruisesId");

-- Bookings. "toUserId" holds "shipsCash" for an expense, so the person columns are text. updated_at is
-- stamped by the server at every change (the expected value of the application's checked updates);
-- "compensationLockedAt" is set by the server when an applied settlement locks the booking.
CREATE TABLE IF NOT EXISTS public."shipsCashMovement" (
    id text PRIMARY KEY,
    "shipsCashId" text NOT NULL REFERENCES public."shipsCashData" (id) ON DELETE CASCADE,
    "movementDate" timestamptz,
    amount double precision NOT NULL DEFAULT 0,
    "fromUserId" text NOT NULL DEFAULT '',
    "fromUserName" text NOT NULL DEFAULT '',
    "toUserId" text NOT NULL DEFAULT '',
    "toUserName" text NOT NULL DEFAULT '',
    "documentPath" text NOT NULL DEFAULT '',
    "documentName" text NOT NULL DEFAULT '',
    description text NOT NULL DEFAULT '',
    "compensationBooking" boolean NOT NULL DEFAULT false,
    "compensationBookingCounterId" text NOT NULL DEFAULT '',
    "isManualSpec" boolean NOT NULL DEFAULT false,
    "shareAmount" double precision NOT NULL DEFAULT 0,
    updated_at timestamptz NOT NULL DEFAULT clock_timestamp(),
    "compensationLockedAt" timestamptz,
    created_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "shipsCashMovement_shipsCashId_idx"
    ON public."shipsCashMovement" ("shipsCashId", "movementDate" DESC);

-- Settlement payments waiting for their receiver's confirmation: at most one per payer and receiver.
CREATE TABLE IF NOT EXISTS public."shipsCashPendingPayment" (
    id text PRIMARY KEY,
    "shipsCashId" text NOT NULL REFERENCES public."shipsCashData" (id) ON DELETE CASCADE,
    "fromUserId" text NOT NULL,
    "fromUserName" text NOT NULL DEFAULT '',
    "toUserId" text NOT NULL,
    "toUserName" text NOT NULL DEFAULT '',
    amount double precision NOT NULL DEFAULT 0,
    "createdAt" timestamptz NOT NULL DEFAULT now(),
    CONSTRAINT "shipsCashPendingPayment_one_per_pair" UNIQUE ("shipsCashId", "fromUserId", "toUserId")
);

CREATE TABLE IF NOT EXISTS public."shoppingListData" (
    id text PRIMARY KEY,
    "cruisesId" text NOT NULL REFERENCES public."cruisesData" (id) ON DELETE CASCADE,
    name text NOT NULL DEFAULT '',
    -- Category value name → user id of the crew member who buys that category.
    "categoryAssignments" jsonb NOT NULL DEFAULT '{}',
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "shoppingListData_cruisesId_idx" ON public."shoppingListData" ("cruisesId");

CREATE TABLE IF NOT EXISTS public."shoppingListEntriesData" (
    id text PRIMARY KEY,
    "shoppingListId" text NOT NULL REFERENCES public."shoppingListData" (id) ON DELETE CASCADE,
    name text NOT NULL DEFAULT '',
    amount text NOT NULL DEFAULT '',
    unit text NOT NULL DEFAULT '',
    "customUnit" text NOT NULL DEFAULT '',
    "shoppingCategory" text,
    "recipeId" text,
    purchased boolean NOT NULL DEFAULT false,
    "listLocked" boolean NOT NULL DEFAULT false,
    -- The crew member who added the entry on the purchase screen; empty otherwise.
    "addedByUserId" text,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "shoppingListEntriesData_list_idx" ON public."shoppingListEntriesData" ("shoppingListId");

-- Recipes planned for a cruise; "userId" is the cook (any crew member, or empty).
CREATE TABLE IF NOT EXISTS public."recipeData" (
    id text PRIMARY KEY,
    "cruisesId" text NOT NULL REFERENCES public."cruisesData" (id) ON DELETE CASCADE,
    "userId" text,
    "userName" text NOT NULL DEFAULT '',
    name text NOT NULL DEFAULT '',
    description text NOT NULL DEFAULT '',
    shared boolean NOT NULL DEFAULT false,
    "cookingDateTime" timestamptz,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "recipeData_cruisesId_idx" ON public."recipeData" ("cruisesId");

CREATE TABLE IF NOT EXISTS public."recipeShoppingListEntriesData" (
    id text PRIMARY KEY,
    "recipeId" text NOT NULL REFERENCES public."recipeData" (id) ON DELETE CASCADE,
    name text NOT NULL DEFAULT '',
    amount text NOT NULL DEFAULT '',
    unit text NOT NULL DEFAULT '',
    "customUnit" text NOT NULL DEFAULT '',
    "shoppingCategory" text,
    "bookedOnShoppingList" boolean NOT NULL DEFAULT false,
    created_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "recipeShoppingListEntriesData_recipe_idx"
    ON public."recipeShoppingListEntriesData" ("recipeId");

-- ---------------------------------------------------------------------------------------------- who is who

-- The caller is the cruise's creator, a co-skipper or a crew member.
CREATE OR REPLACE FUNCTION public.is_cruise_member(p_cruise_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL AND EXISTS (
        SELECT 1 FROM public."cruisesData" AS c
        WHERE c.id = p_cruise_id
          AND (c."creatorId" = auth.uid()
               OR EXISTS (SELECT 1 FROM public."crewData" AS m
                          WHERE m."cruisesId" = c.id AND m."userId" = auth.uid())))
$$;

-- The caller has skipper rights on the cruise: its creator, or a crew member listed as co-skipper.
CREATE OR REPLACE FUNCTION public.is_cruise_skipper(p_cruise_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL AND EXISTS (
        SELECT 1 FROM public."cruisesData" AS c
        WHERE c.id = p_cruise_id
          AND (c."creatorId" = auth.uid()
               OR (EXISTS (SELECT 1 FROM unnest(string_to_array(c."coSkipperUserIds", ',')) AS s (id)
                           WHERE btrim(s.id) = auth.uid()::text)
                   AND EXISTS (SELECT 1 FROM public."crewData" AS m
                               WHERE m."cruisesId" = c.id AND m."userId" = auth.uid()))))
$$;

-- Two users share a cruise when each is its creator or in its crew.
CREATE OR REPLACE FUNCTION public.shares_cruise_with(p_user_id uuid) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    WITH members AS (
        SELECT c.id AS cruise, c."creatorId" AS member FROM public."cruisesData" AS c
        UNION
        SELECT m."cruisesId", m."userId" FROM public."crewData" AS m
    )
    SELECT auth.uid() IS NOT NULL AND EXISTS (
        SELECT 1 FROM members AS mine JOIN members AS theirs ON theirs.cruise = mine.cruise
        WHERE mine.member = auth.uid() AND theirs.member = p_user_id)
$$;

-- The caller may see the user's passport: it is the caller, or the user is in a cruise the caller skippers.
CREATE OR REPLACE FUNCTION public.may_see_passport_of(p_user_id uuid) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL
       AND (p_user_id = auth.uid()
            OR EXISTS (SELECT 1 FROM public."cruisesData" AS c
                       WHERE (c."creatorId" = p_user_id
                              OR EXISTS (SELECT 1 FROM public."crewData" AS m
                                         WHERE m."cruisesId" = c.id AND m."userId" = p_user_id))
                         AND public.is_cruise_skipper(c.id)))
$$;

-- The cruise a ship's cash, a shopping list or a recipe belongs to (for the row rules of their children).
CREATE OR REPLACE FUNCTION public.ships_cash_cruise_id(p_ships_cash_id text) RETURNS text
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT "cruisesId" FROM public."shipsCashData" WHERE id = p_ships_cash_id
$$;

CREATE OR REPLACE FUNCTION public.shopping_list_cruise_id(p_list_id text) RETURNS text
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT "cruisesId" FROM public."shoppingListData" WHERE id = p_list_id
$$;

CREATE OR REPLACE FUNCTION public.recipe_cruise_id(p_recipe_id text) RETURNS text
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT "cruisesId" FROM public."recipeData" WHERE id = p_recipe_id
$$;

-- The caller may read the ship: its owner, or a member of a cruise that uses it.
CREATE OR REPLACE FUNCTION public.may_read_ship(p_ship_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL
       AND (EXISTS (SELECT 1 FROM public."shipData" WHERE id = p_ship_id AND "ownerId" = auth.uid())
            OR EXISTS (SELECT 1 FROM public."cruisesData" AS c
                       WHERE c."shipDataId" = p_ship_id AND public.is_cruise_member(c.id)))
$$;

-- The caller may read the place: the user who stored it, a member of its cruise or of a cruise that starts or
-- ends there.
CREATE OR REPLACE FUNCTION public.may_read_place(p_place_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL
       AND (EXISTS (SELECT 1 FROM public."placeData" AS p
                    WHERE p.id = p_place_id
                      AND (p."userId" = auth.uid() OR public.is_cruise_member(p."cruisesId")))
            OR EXISTS (SELECT 1 FROM public."cruisesData" AS c
                       WHERE (c."startPlaceId" = p_place_id OR c."endPlaceId" = p_place_id)
                         AND public.is_cruise_member(c.id)))
$$;

-- Pictures are read where their owner record is: a cruise's by its members, a harbour's by everybody signed in.
CREATE OR REPLACE FUNCTION public.may_read_pictures_of(p_storage_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL
       AND (public.is_cruise_member(p_storage_id)
            OR EXISTS (SELECT 1 FROM public."maritimeLocationData" WHERE id = p_storage_id))
$$;

REVOKE ALL ON FUNCTION public.is_cruise_member(text), public.is_cruise_skipper(text),
    public.shares_cruise_with(uuid), public.may_see_passport_of(uuid), public.ships_cash_cruise_id(text),
    public.shopping_list_cruise_id(text), public.recipe_cruise_id(text), public.may_read_ship(text),
    public.may_read_place(text), public.may_read_pictures_of(text)
    FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.is_cruise_member(text), public.is_cruise_skipper(text),
    public.shares_cruise_with(uuid), public.may_see_passport_of(uuid), public.ships_cash_cruise_id(text),
    public.shopping_list_cruise_id(text), public.recipe_cruise_id(text), public.may_read_ship(text),
    public.may_read_place(text), public.may_read_pictures_of(text)
    TO authenticated, service_role;

-- ---------------------------------------------------------------------------------------------- triggers

CREATE OR REPLACE FUNCTION public.touch_updated_at() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
BEGIN
    NEW.updated_at := now();
    RETURN NEW;
END
$$;

-- Every change of a cruise row names the user whose request made it; realtime subscribers read it.
CREATE OR REPLACE FUNCTION public.cruises_data_stamp() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
BEGIN
    NEW."lastModifiedByUserId" := auth.uid();
    NEW.updated_at := now();
    IF TG_OP = 'UPDATE' THEN
        NEW.created_at := OLD.created_at;
    END IF;
    RETURN NEW;
END
$$;

-- A ship keeps the owner who first stored it.
CREATE OR REPLACE FUNCTION public.ship_data_keep_owner() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
BEGIN
    IF TG_OP = 'UPDATE' THEN
        NEW."ownerId" := OLD."ownerId";
        NEW.created_at := OLD.created_at;
    ELSIF auth.uid() IS NOT NULL THEN
        NEW."ownerId" := auth.uid();
    END IF;
    NEW.updated_at := now();
    RETURN NEW;
END
$$;

-- The microsecond stamp of a booking's last change; clock_timestamp() so that two changes in one
-- transaction differ. The lock of an applied settlement is the server's: clients cannot write it (column
-- privileges below).
CREATE OR REPLACE FUNCTION public.ships_cash_movement_stamp() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
BEGIN
    NEW.updated_at := clock_timestamp();
    IF TG_OP = 'UPDATE' THEN
        NEW.created_at := OLD.created_at;
    END IF;
    RETURN NEW;
END
$$;

-- "addedByUserId" names the caller or nobody: another user's id becomes the caller's on a new entry, and an
-- existing entry keeps the stored value unless the caller puts their own id or clears it.
CREATE OR REPLACE FUNCTION public.shopping_entry_added_by() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
BEGIN
    IF auth.uid() IS NOT NULL AND coalesce(NEW."addedByUserId", '') NOT IN ('', auth.uid()::text) THEN
        IF TG_OP = 'UPDATE' THEN
            NEW."addedByUserId" := OLD."addedByUserId";
        ELSE
            NEW."addedByUserId" := auth.uid()::text;
        END IF;
    END IF;
    NEW.updated_at := now();
    RETURN NEW;
END
$$;

REVOKE ALL ON FUNCTION public.touch_updated_at(), public.cruises_data_stamp(), public.ship_data_keep_owner(),
    public.ships_cash_movement_stamp(), public.shopping_entry_added_by()
    FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS cruises_data_stamp ON public."cruisesData";
CREATE TRIGGER cruises_data_stamp
    BEFORE INSERT OR UPDATE ON public."cruisesData"
    FOR EACH ROW EXECUTE FUNCTION public.cruises_data_stamp();

DROP TRIGGER IF EXISTS ship_data_keep_owner ON public."shipData";
CREATE TRIGGER ship_data_keep_owner
    BEFORE INSERT OR UPDATE ON public."shipData"
    FOR EACH ROW EXECUTE FUNCTION public.ship_data_keep_owner();

DROP TRIGGER IF EXISTS ships_cash_movement_stamp ON public."shipsCashMovement";
CREATE TRIGGER ships_cash_movement_stamp
    BEFORE INSERT OR UPDATE ON public."shipsCashMovement"
    FOR EACH ROW EXECUTE FUNCTION public.ships_cash_movement_stamp();

DROP TRIGGER IF EXISTS shopping_entry_added_by ON public."shoppingListEntriesData";
CREATE TRIGGER shopping_entry_added_by
    BEFORE INSERT OR UPDATE ON public."shoppingListEntriesData"
    FOR EACH ROW EXECUTE FUNCTION public.shopping_entry_added_by();

DO $$
DECLARE
    target text;
BEGIN
    FOREACH target IN ARRAY ARRAY['placeData', 'shipsCashData', 'shoppingListData', 'recipeData'] LOOP
        EXECUTE format('DROP TRIGGER IF EXISTS touch_updated_at ON public.%I', target);
        EXECUTE format('CREATE TRIGGER touch_updated_at BEFORE UPDATE ON public.%I '
                       'FOR EACH ROW EXECUTE FUNCTION public.touch_updated_at()', target);
    END LOOP;
END
$$;

-- ---------------------------------------------------------------------------------------------- row rules

ALTER TABLE public."cruisesData" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."crewData" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."crewInvitations" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."shipData" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."placeData" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."maritimeLocationData" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."picturesData" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."shipsCashData" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."shipsCashMovement" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."shipsCashPendingPayment" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."shoppingListData" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."shoppingListEntriesData" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."recipeData" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."recipeShoppingListEntriesData" ENABLE ROW LEVEL SECURITY;

-- A hosted project grants everything on new tables to the API roles by default; take that back and grant
-- what the application needs below. Column grants name the key where clients upsert: an upsert sets every
-- column it sends, the key included.
REVOKE ALL ON public."cruisesData", public."crewData", public."crewInvitations", public."shipData",
    public."placeData", public."maritimeLocationData", public."picturesData", public."shipsCashData",
    public."shipsCashMovement", public."shipsCashPendingPayment", public."shoppingListData",
    public."shoppingListEntriesData", public."recipeData", public."recipeShoppingListEntriesData"
    FROM PUBLIC, anon, authenticated;
GRANT ALL ON public."cruisesData", public."crewData", public."crewInvitations", public."shipData",
    public."placeData", public."maritimeLocationData", public."picturesData", public."shipsCashData",
    public."shipsCashMovement", public."shipsCashPendingPayment", public."shoppingListData",
    public."shoppingListEntriesData", public."recipeData", public."recipeShoppingListEntriesData"
    TO service_role;

-- Cruise rows: members read them; skippers change the plain columns directly (exclude flag, cover picture,
-- crew-list language, …). Creating, the crew-derived columns, the ids of places, ship and cash, the
-- co-skippers and deleting go through the procedures below.
GRANT SELECT ON public."cruisesData" TO authenticated;
GRANT UPDATE (name, description, "cruisesStartDateTime", "cruisesEndDateTime", "cruisesCardColor",
              "cruisesFontColor", "cruisesImageUint8ListString", "polylineRoutes", "documentPath", "documentName",
              "crewListLanguage", "coverPictureId", "excludeFromActive", "totalDistance", "avgSpeed",
              "totalEngineHours")
    ON public."cruisesData" TO authenticated;

DROP POLICY IF EXISTS "cruisesData members read" ON public."cruisesData";
CREATE POLICY "cruisesData members read" ON public."cruisesData"
    FOR SELECT TO authenticated
    USING (public.is_cruise_member(id));

DROP POLICY IF EXISTS "cruisesData skippers change" ON public."cruisesData";
CREATE POLICY "cruisesData skippers change" ON public."cruisesData"
    FOR UPDATE TO authenticated
    USING (public.is_cruise_skipper(id))
    WITH CHECK (public.is_cruise_skipper(id));

-- Crew rows: read by the cruise's members; written by the cruise save and the crew invitation.
GRANT SELECT ON public."crewData" TO authenticated;

DROP POLICY IF EXISTS "crewData members read" ON public."crewData";
CREATE POLICY "crewData members read" ON public."crewData"
    FOR SELECT TO authenticated
    USING (public.is_cruise_member("cruisesId"));

-- Invitations hold strangers' addresses: the cruise's skippers list and withdraw them; they are made by the
-- crew-invite function.
GRANT SELECT, DELETE ON public."crewInvitations" TO authenticated;

DROP POLICY IF EXISTS "crewInvitations skippers read" ON public."crewInvitations";
CREATE POLICY "crewInvitations skippers read" ON public."crewInvitations"
    FOR SELECT TO authenticated
    USING (public.is_cruise_skipper("cruisesId"));

DROP POLICY IF EXISTS "crewInvitations skippers withdraw" ON public."crewInvitations";
CREATE POLICY "crewInvitations skippers withdraw" ON public."crewInvitations"
    FOR DELETE TO authenticated
    USING (public.is_cruise_skipper("cruisesId"));

-- Ships: read by their owner and by the crews of the cruises using them; written by the cruise save, deleted
-- by delete_ship_data.
GRANT SELECT ON public."shipData" TO authenticated;

DROP POLICY IF EXISTS "shipData owner and crews read" ON public."shipData";
CREATE POLICY "shipData owner and crews read" ON public."shipData"
    FOR SELECT TO authenticated
    USING ("ownerId" = auth.uid() OR public.may_read_ship(id));

-- Places: read as may_read_place says; written by procedures.
GRANT SELECT ON public."placeData" TO authenticated;

DROP POLICY IF EXISTS "placeData owners and crews read" ON public."placeData";
CREATE POLICY "placeData owners and crews read" ON public."placeData"
    FOR SELECT TO authenticated
    USING ("userId" = auth.uid() OR public.is_cruise_member("cruisesId") OR public.may_read_place(id));

-- Harbours: a shared database every signed-in user reads and extends; nobody deletes through the API.
GRANT SELECT, INSERT, UPDATE ON public."maritimeLocationData" TO authenticated;

DROP POLICY IF EXISTS "maritimeLocationData signed in read" ON public."maritimeLocationData";
CREATE POLICY "maritimeLocationData signed in read" ON public."maritimeLocationData"
    FOR SELECT TO authenticated
    USING (true);

DROP POLICY IF EXISTS "maritimeLocationData signed in add" ON public."maritimeLocationData";
CREATE POLICY "maritimeLocationData signed in add" ON public."maritimeLocationData"
    FOR INSERT TO authenticated
    WITH CHECK (true);

DROP POLICY IF EXISTS "maritimeLocationData signed in change" ON public."maritimeLocationData";
CREATE POLICY "maritimeLocationData signed in change" ON public."maritimeLocationData"
    FOR UPDATE TO authenticated
    USING (true)
    WITH CHECK (true);

-- Pictures: the user who added one always sees it; others where its owner record is readable. Each user adds
-- and changes pictures in their own name; a picture is removed by the user who added it or by a skipper of
-- its cruise.
GRANT SELECT, INSERT, UPDATE, DELETE ON public."picturesData" TO authenticated;

DROP POLICY IF EXISTS "picturesData read" ON public."picturesData";
CREATE POLICY "picturesData read" ON public."picturesData"
    FOR SELECT TO authenticated
    USING ("userId" = auth.uid() OR public.may_read_pictures_of("storageId"));

DROP POLICY IF EXISTS "picturesData add own" ON public."picturesData";
CREATE POLICY "picturesData add own" ON public."picturesData"
    FOR INSERT TO authenticated
    WITH CHECK ("userId" = auth.uid());

DROP POLICY IF EXISTS "picturesData change own" ON public."picturesData";
CREATE POLICY "picturesData change own" ON public."picturesData"
    FOR UPDATE TO authenticated
    USING ("userId" = auth.uid())
    WITH CHECK ("userId" = auth.uid());

DROP POLICY IF EXISTS "picturesData remove" ON public."picturesData";
CREATE POLICY "picturesData remove" ON public."picturesData"
    FOR DELETE TO authenticated
    USING ("userId" = auth.uid() OR public.is_cruise_skipper("storageId"));

-- The ship's cash: members read it; skippers create it and change its settings.
GRANT SELECT ON public."shipsCashData" TO authenticated;
GRANT INSERT (id, "cruisesId", "creationDateTime", "shipsCashCurrency", "shipsCashClosed",
              "shipsCashCompensationOpen", "shipsCashPaymentConfirmation")
    ON public."shipsCashData" TO authenticated;
GRANT UPDATE (id, "cruisesId", "creationDateTime", "shipsCashCurrency", "shipsCashClosed",
              "shipsCashCompensationOpen", "shipsCashPaymentConfirmation")
    ON public."shipsCashData" TO authenticated;

DROP POLICY IF EXISTS "shipsCashData members read" ON public."shipsCashData";
CREATE POLICY "shipsCashData members read" ON public."shipsCashData"
    FOR SELECT TO authenticated
    USING (public.is_cruise_member("cruisesId"));

DROP POLICY IF EXISTS "shipsCashData skippers add" ON public."shipsCashData";
CREATE POLICY "shipsCashData skippers add" ON public."shipsCashData"
    FOR INSERT TO authenticated
    WITH CHECK (public.is_cruise_skipper("cruisesId"));

DROP POLICY IF EXISTS "shipsCashData skippers change" ON public."shipsCashData";
CREATE POLICY "shipsCashData skippers change" ON public."shipsCashData"
    FOR UPDATE TO authenticated
    USING (public.is_cruise_skipper("cruisesId"))
    WITH CHECK (public.is_cruise_skipper("cruisesId"));

-- Bookings: the crew of the cash's cruise reads and writes them. The rules of the bookings themselves (closed
-- cash, settlement locks, who may book for whom) come with the booking procedures of a later migration.
-- updated_at and "compensationLockedAt" are the server's.
GRANT SELECT, DELETE ON public."shipsCashMovement" TO authenticated;
GRANT INSERT (id, "shipsCashId", "movementDate", amount, "fromUserId", "fromUserName", "toUserId", "toUserName",
              "documentPath", "documentName", description, "compensationBooking", "compensationBookingCounterId",
              "isManualSpec", "shareAmount")
    ON public."shipsCashMovement" TO authenticated;
GRANT UPDATE (id, "shipsCashId", "movementDate", amount, "fromUserId", "fromUserName", "toUserId", "toUserName",
              "documentPath", "documentName", description, "compensationBooking", "compensationBookingCounterId",
              "isManualSpec", "shareAmount")
    ON public."shipsCashMovement" TO authenticated;

DROP POLICY IF EXISTS "shipsCashMovement members read" ON public."shipsCashMovement";
CREATE POLICY "shipsCashMovement members read" ON public."shipsCashMovement"
    FOR SELECT TO authenticated
    USING (public.is_cruise_member(public.ships_cash_cruise_id("shipsCashId")));

DROP POLICY IF EXISTS "shipsCashMovement members add" ON public."shipsCashMovement";
CREATE POLICY "shipsCashMovement members add" ON public."shipsCashMovement"
    FOR INSERT TO authenticated
    WITH CHECK (public.is_cruise_member(public.ships_cash_cruise_id("shipsCashId")));

DROP POLICY IF EXISTS "shipsCashMovement members change" ON public."shipsCashMovement";
CREATE POLICY "shipsCashMovement members change" ON public."shipsCashMovement"
    FOR UPDATE TO authenticated
    USING (public.is_cruise_member(public.ships_cash_cruise_id("shipsCashId")))
    WITH CHECK (public.is_cruise_member(public.ships_cash_cruise_id("shipsCashId")));

DROP POLICY IF EXISTS "shipsCashMovement members remove" ON public."shipsCashMovement";
CREATE POLICY "shipsCashMovement members remove" ON public."shipsCashMovement"
    FOR DELETE TO authenticated
    USING (public.is_cruise_member(public.ships_cash_cruise_id("shipsCashId")));

-- Pending payments: the crew reads them; the payer (or a skipper) declares one; payer, receiver or a skipper
-- withdraw it. Confirming is a procedure of the later booking migration.
GRANT SELECT, DELETE ON public."shipsCashPendingPayment" TO authenticated;
GRANT INSERT (id, "shipsCashId", "fromUserId", "fromUserName", "toUserId", "toUserName", amount)
    ON public."shipsCashPendingPayment" TO authenticated;

DROP POLICY IF EXISTS "shipsCashPendingPayment members read" ON public."shipsCashPendingPayment";
CREATE POLICY "shipsCashPendingPayment members read" ON public."shipsCashPendingPayment"
    FOR SELECT TO authenticated
    USING (public.is_cruise_member(public.ships_cash_cruise_id("shipsCashId")));

DROP POLICY IF EXISTS "shipsCashPendingPayment payer adds" ON public."shipsCashPendingPayment";
CREATE POLICY "shipsCashPendingPayment payer adds" ON public."shipsCashPendingPayment"
    FOR INSERT TO authenticated
    WITH CHECK (public.is_cruise_member(public.ships_cash_cruise_id("shipsCashId"))
                AND ("fromUserId" = auth.uid()::text
                     OR public.is_cruise_skipper(public.ships_cash_cruise_id("shipsCashId"))));

DROP POLICY IF EXISTS "shipsCashPendingPayment parties withdraw" ON public."shipsCashPendingPayment";
CREATE POLICY "shipsCashPendingPayment parties withdraw" ON public."shipsCashPendingPayment"
    FOR DELETE TO authenticated
    USING (public.is_cruise_member(public.ships_cash_cruise_id("shipsCashId"))
           AND ("fromUserId" = auth.uid()::text OR "toUserId" = auth.uid()::text
                OR public.is_cruise_skipper(public.ships_cash_cruise_id("shipsCashId"))));

-- Shopping lists and entries: the whole crew reads and writes them; a list itself is removed by a skipper.
GRANT SELECT, DELETE ON public."shoppingListData" TO authenticated;
GRANT INSERT (id, "cruisesId", name, "categoryAssignments") ON public."shoppingListData" TO authenticated;
GRANT UPDATE (id, "cruisesId", name, "categoryAssignments") ON public."shoppingListData" TO authenticated;

DROP POLICY IF EXISTS "shoppingListData members read" ON public."shoppingListData";
CREATE POLICY "shoppingListData members read" ON public."shoppingListData"
    FOR SELECT TO authenticated
    USING (public.is_cruise_member("cruisesId"));

DROP POLICY IF EXISTS "shoppingListData members add" ON public."shoppingListData";
CREATE POLICY "shoppingListData members add" ON public."shoppingListData"
    FOR INSERT TO authenticated
    WITH CHECK (public.is_cruise_member("cruisesId"));

DROP POLICY IF EXISTS "shoppingListData members change" ON public."shoppingListData";
CREATE POLICY "shoppingListData members change" ON public."shoppingListData"
    FOR UPDATE TO authenticated
    USING (public.is_cruise_member("cruisesId"))
    WITH CHECK (public.is_cruise_member("cruisesId"));

DROP POLICY IF EXISTS "shoppingListData skippers remove" ON public."shoppingListData";
CREATE POLICY "shoppingListData skippers remove" ON public."shoppingListData"
    FOR DELETE TO authenticated
    USING (public.is_cruise_skipper("cruisesId"));

GRANT SELECT, DELETE ON public."shoppingListEntriesData" TO authenticated;
GRANT INSERT (id, "shoppingListId", name, amount, unit, "customUnit", "shoppingCategory", "recipeId", purchased,
              "listLocked", "addedByUserId")
    ON public."shoppingListEntriesData" TO authenticated;
GRANT UPDATE (id, "shoppingListId", name, amount, unit, "customUnit", "shoppingCategory", "recipeId", purchased,
              "listLocked", "addedByUserId")
    ON public."shoppingListEntriesData" TO authenticated;

DROP POLICY IF EXISTS "shoppingListEntriesData members read" ON public."shoppingListEntriesData";
CREATE POLICY "shoppingListEntriesData members read" ON public."shoppingListEntriesData"
    FOR SELECT TO authenticated
    USING (public.is_cruise_member(public.shopping_list_cruise_id("shoppingListId")));

DROP POLICY IF EXISTS "shoppingListEntriesData members add" ON public."shoppingListEntriesData";
CREATE POLICY "shoppingListEntriesData members add" ON public."shoppingListEntriesData"
    FOR INSERT TO authenticated
    WITH CHECK (public.is_cruise_member(public.shopping_list_cruise_id("shoppingListId")));

DROP POLICY IF EXISTS "shoppingListEntriesData members change" ON public."shoppingListEntriesData";
CREATE POLICY "shoppingListEntriesData members change" ON public."shoppingListEntriesData"
    FOR UPDATE TO authenticated
    USING (public.is_cruise_member(public.shopping_list_cruise_id("shoppingListId")))
    WITH CHECK (public.is_cruise_member(public.shopping_list_cruise_id("shoppingListId")));

DROP POLICY IF EXISTS "shoppingListEntriesData members remove" ON public."shoppingListEntriesData";
CREATE POLICY "shoppingListEntriesData members remove" ON public."shoppingListEntriesData"
    FOR DELETE TO authenticated
    USING (public.is_cruise_member(public.shopping_list_cruise_id("shoppingListId")));

-- Recipes of a cruise: read by its members; written by procedures.
GRANT SELECT ON public."recipeData", public."recipeShoppingListEntriesData" TO authenticated;

DROP POLICY IF EXISTS "recipeData members read" ON public."recipeData";
CREATE POLICY "recipeData members read" ON public."recipeData"
    FOR SELECT TO authenticated
    USING (public.is_cruise_member("cruisesId"));

DROP POLICY IF EXISTS "recipeShoppingListEntriesData members read" ON public."recipeShoppingListEntriesData";
CREATE POLICY "recipeShoppingListEntriesData members read" ON public."recipeShoppingListEntriesData"
    FOR SELECT TO authenticated
    USING (public.is_cruise_member(public.recipe_cruise_id("recipeId")));

-- ---------------------------------------------------------------------------------------------- crew mates

-- What a user sees of other users: the columns the crew screens show, only for the caller and for users who
-- share a cruise with the caller; the passport only of the caller and of users in a cruise the caller
-- skippers. Never AI key overrides, session ids or flags. The view runs with its owner's rights (past the
-- own-row rule of "userData"); security_barrier keeps the caller's filters from running before its own.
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
       CASE WHEN public.may_see_passport_of(u.id) THEN u."passPortExhibitionVenue" END AS "passPortExhibitionVenue"
FROM public."userData" AS u
WHERE u.id = auth.uid() OR public.shares_cruise_with(u.id);

REVOKE ALL ON public."crewMateUserData" FROM PUBLIC, anon, authenticated;
GRANT SELECT ON public."crewMateUserData" TO authenticated, service_role;

-- The same columns as a JSON object, for the procedures below.
CREATE OR REPLACE FUNCTION public.crew_mate_user_json(p_user_id uuid) RETURNS jsonb
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT to_jsonb(v) FROM public."crewMateUserData" AS v WHERE v.id = p_user_id
$$;

REVOKE ALL ON FUNCTION public.crew_mate_user_json(uuid) FROM PUBLIC, anon, authenticated;

-- ---------------------------------------------------------------------------------------------- cruise list

-- The caller's cruises (creator or crew member), each as one JSON object: the columns of "cruisesData"
-- ("polylineRoutes" only with p_with_routes) plus "startPlace", "endPlace", "ship", "shipsCash" (its header
-- with "saldo", the sum of its bookings), "crew" (crew rows, each with the member's "user" as the view
-- "crewMateUserData" shows it to the caller), "shoppingLists" (headers id, name, categoryAssignments, by name
-- in code-unit order) and "recipes" (with their "entries", by name in code-unit order). p_only_active keeps
-- the cruises that are not over (end + 24 h after now) and not excluded from the active choice.
CREATE OR REPLACE FUNCTION public.load_cruises_full(p_user_id uuid, p_only_active boolean DEFAULT true,
                                                    p_with_routes boolean DEFAULT false)
    RETURNS SETOF jsonb
    LANGUAGE plpgsql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF auth.uid() IS NULL OR p_user_id IS DISTINCT FROM auth.uid() THEN
        RAISE EXCEPTION 'cruises are loaded only for the signed-in user' USING ERRCODE = '42501';
    END IF;
    RETURN QUERY
    SELECT CASE WHEN p_with_routes THEN to_jsonb(c) ELSE to_jsonb(c) - 'polylineRoutes' END
           || jsonb_build_object(
               'startPlace', (SELECT to_jsonb(p) FROM public."placeData" AS p WHERE p.id = c."startPlaceId"),
               'endPlace', (SELECT to_jsonb(p) FROM public."placeData" AS p WHERE p.id = c."endPlaceId"),
               'crew', coalesce((SELECT jsonb_agg(to_jsonb(m)
                                                  || jsonb_build_object('user', public.crew_mate_user_json(m."userId"))
                                                  ORDER BY m.created_at, m.id)
                                 FROM public."crewData" AS m WHERE m."cruisesId" = c.id), '[]'),
               'ship', (SELECT to_jsonb(s) FROM public."shipData" AS s WHERE s.id = c."shipDataId"),
               'shipsCash', (SELECT to_jsonb(k) - 'created_at' - 'updated_at'
                                    || jsonb_build_object('saldo',
                                                          coalesce((SELECT sum(b.amount)
                                                                    FROM public."shipsCashMovement" AS b
                                                                    WHERE b."shipsCashId" = k.id), 0))
                             FROM public."shipsCashData" AS k WHERE k.id = c."shipsCashId"),
               'shoppingLists', coalesce((SELECT jsonb_agg(jsonb_build_object('id', l.id, 'name', l.name,
                                                                              'categoryAssignments',
                                                                              l."categoryAssignments")
                                                           ORDER BY l.name COLLATE "C", l.id)
                                          FROM public."shoppingListData" AS l WHERE l."cruisesId" = c.id), '[]'),
               'recipes', coalesce((SELECT jsonb_agg(to_jsonb(r)
                                                     || jsonb_build_object('entries', coalesce(
                                                         (SELECT jsonb_agg(to_jsonb(e) ORDER BY e.name COLLATE "C", e.id)
                                                          FROM public."recipeShoppingListEntriesData" AS e
                                                          WHERE e."recipeId" = r.id), '[]'))
                                                     ORDER BY r.created_at, r.id)
                                    FROM public."recipeData" AS r WHERE r."cruisesId" = c.id), '[]'))
    FROM public."cruisesData" AS c
    WHERE (c."creatorId" = auth.uid()
           OR EXISTS (SELECT 1 FROM public."crewData" AS m WHERE m."cruisesId" = c.id AND m."userId" = auth.uid()))
      AND (NOT coalesce(p_only_active, true)
           OR (NOT c."excludeFromActive"
               AND (c."cruisesEndDateTime" IS NULL OR c."cruisesEndDateTime" + interval '24 hours' > now())))
    ORDER BY c."cruisesStartDateTime" NULLS FIRST, c.id;
END
$$;

REVOKE ALL ON FUNCTION public.load_cruises_full(uuid, boolean, boolean) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.load_cruises_full(uuid, boolean, boolean) TO authenticated;

-- ---------------------------------------------------------------------------------------------- the save

-- "crewMemberIdList" of a cruise from its crew rows: the ids in p_order first (in that order), then the
-- others by when they joined; the creator leads when they have no crew row.
CREATE OR REPLACE FUNCTION public.cruise_crew_member_list(p_cruise_id text, p_order uuid[]) RETURNS text
    LANGUAGE sql
    STABLE
    SET search_path = ''
AS $$
    SELECT concat_ws(',',
                     (SELECT c."creatorId"::text FROM public."cruisesData" AS c
                      WHERE c.id = p_cruise_id
                        AND NOT EXISTS (SELECT 1 FROM public."crewData" AS m
                                        WHERE m."cruisesId" = c.id AND m."userId" = c."creatorId")),
                     (SELECT string_agg(m."userId"::text, ','
                                        ORDER BY array_position(p_order, m."userId") NULLS LAST, m.created_at, m.id)
                      FROM public."crewData" AS m WHERE m."cruisesId" = p_cruise_id))
$$;

-- A start or end place of the save. A place of another cruise, or of another user and no cruise, is changed
-- only by that cruise's skippers or that user; a cruise's place keeps its cruise.
CREATE OR REPLACE FUNCTION public.cruise_sync_place(p_cruise_id text, p_place jsonb) RETURNS text
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
DECLARE
    place_id text := nullif(p_place ->> 'id', '');
    stored public."placeData";
    wanted public."placeData";
BEGIN
    IF jsonb_typeof(p_place) IS DISTINCT FROM 'object' OR place_id IS NULL THEN
        RETURN NULL;
    END IF;
    SELECT * INTO stored FROM public."placeData" WHERE id = place_id FOR UPDATE;
    IF NOT FOUND THEN
        INSERT INTO public."placeData" (id, "userId", "cruisesId") VALUES (place_id, auth.uid(), p_cruise_id)
        RETURNING * INTO stored;
    ELSIF stored."cruisesId" IS DISTINCT FROM p_cruise_id
          AND NOT coalesce(CASE WHEN stored."cruisesId" IS NULL THEN stored."userId" = auth.uid()
                                ELSE public.is_cruise_skipper(stored."cruisesId") END, false) THEN
        RAISE EXCEPTION 'place % belongs to somebody else', place_id USING ERRCODE = '42501';
    END IF;
    wanted := jsonb_populate_record(stored, p_place - 'id' - 'userId' - 'cruisesId' - 'created_at' - 'updated_at');
    UPDATE public."placeData"
    SET "cruisesId" = coalesce(stored."cruisesId", p_cruise_id),
        "maritimeLocationId" = wanted."maritimeLocationId",
        name = coalesce(wanted.name, ''),
        description = coalesce(wanted.description, ''),
        "googleMapsUri" = coalesce(wanted."googleMapsUri", ''),
        "googleMapsReviewsUri" = coalesce(wanted."googleMapsReviewsUri", ''),
        street = coalesce(wanted.street, ''),
        postcode = coalesce(wanted.postcode, ''),
        city = coalesce(wanted.city, ''),
        country = coalesce(wanted.country, ''),
        "shortAddress" = coalesce(wanted."shortAddress", ''),
        "locationLat" = coalesce(wanted."locationLat", stored."locationLat"),
        "locationLng" = coalesce(wanted."locationLng", stored."locationLng"),
        "placeColor" = coalesce(wanted."placeColor", stored."placeColor"),
        "placeType" = coalesce(wanted."placeType", stored."placeType"),
        "placeImageUint8ListString" = coalesce(wanted."placeImageUint8ListString", '')
    WHERE id = place_id;
    RETURN place_id;
END
$$;

-- The ship of the save: a new ship belongs to the caller; a stored one is changed by its owner or, when it
-- already is this cruise's ship, by the cruise's skippers.
CREATE OR REPLACE FUNCTION public.cruise_sync_ship(p_current_ship_id text, p_ship jsonb) RETURNS text
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
DECLARE
    ship_id text := nullif(p_ship ->> 'id', '');
    stored public."shipData";
    wanted public."shipData";
BEGIN
    IF jsonb_typeof(p_ship) IS DISTINCT FROM 'object' OR ship_id IS NULL THEN
        RETURN NULL;
    END IF;
    SELECT * INTO stored FROM public."shipData" WHERE id = ship_id FOR UPDATE;
    IF NOT FOUND THEN
        INSERT INTO public."shipData" (id, "ownerId") VALUES (ship_id, auth.uid()) RETURNING * INTO stored;
    ELSIF stored."ownerId" <> auth.uid() AND ship_id IS DISTINCT FROM p_current_ship_id THEN
        RAISE EXCEPTION 'ship % belongs to another user', ship_id USING ERRCODE = '42501';
    END IF;
    wanted := jsonb_populate_record(stored, p_ship - 'id' - 'ownerId' - 'created_at' - 'updated_at');
    UPDATE public."shipData"
    SET name = coalesce(wanted.name, ''),
        "modelName" = coalesce(wanted."modelName", ''),
        "yearOfConstruction" = coalesce(wanted."yearOfConstruction", stored."yearOfConstruction"),
        "lengthOverall" = coalesce(wanted."lengthOverall", stored."lengthOverall"),
        width = coalesce(wanted.width, stored.width),
        draught = coalesce(wanted.draught, stored.draught),
        cabins = coalesce(wanted.cabins, stored.cabins),
        berth = coalesce(wanted.berth, stored.berth),
        "additionalBerth" = coalesce(wanted."additionalBerth", stored."additionalBerth"),
        toilets = coalesce(wanted.toilets, stored.toilets),
        "maxPersons" = coalesce(wanted."maxPersons", stored."maxPersons"),
        "mainSailType" = coalesce(wanted."mainSailType", stored."mainSailType"),
        "genuaType" = coalesce(wanted."genuaType", stored."genuaType"),
        "steeringType" = coalesce(wanted."steeringType", stored."steeringType"),
        "oarBlades" = coalesce(wanted."oarBlades", stored."oarBlades"),
        "engineType" = coalesce(wanted."engineType", ''),
        "engineManufactor" = coalesce(wanted."engineManufactor", ''),
        "fuelTankSize" = coalesce(wanted."fuelTankSize", stored."fuelTankSize"),
        "waterTankSize" = coalesce(wanted."waterTankSize", stored."waterTankSize"),
        deposit = coalesce(wanted.deposit, stored.deposit),
        "pathPDF" = coalesce(wanted."pathPDF", ''),
        "pathName" = coalesce(wanted."pathName", '')
    WHERE id = ship_id;
    RETURN ship_id;
END
$$;

-- The crew of the save is the whole crew: members it leaves out are removed (never the creator), the others
-- are written in its order, matched by user. The creator flag follows the cruise's creator. Answers the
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
BEGIN
    IF jsonb_typeof(p_crew) IS DISTINCT FROM 'array' THEN
        RETURN NULL;
    END IF;
    FOR member IN SELECT value FROM jsonb_array_elements(p_crew) LOOP
        member_user := nullif(member ->> 'userId', '')::uuid;
        IF member_user IS NULL THEN
            RAISE EXCEPTION 'a crew member has no user id' USING ERRCODE = '22023';
        END IF;
        IF NOT member_user = ANY (ordered) THEN
            ordered := ordered || member_user;
        END IF;
    END LOOP;

    DELETE FROM public."crewData"
    WHERE "cruisesId" = p_cruise_id AND "userId" <> ALL (ordered) AND "userId" <> p_creator_id;

    FOR member IN SELECT DISTINCT ON (nullif(e.value ->> 'userId', '')::uuid) e.value
                  FROM jsonb_array_elements(p_crew) WITH ORDINALITY AS e (value, ord)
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

-- The ship's cash of the save. A cruise keeps the cash it has; a missing one is created from the payload.
-- Bookings that are not stored yet are added; stored cash state and bookings are never overwritten or
-- removed here (they change through their own requests). Answers the cruise's cash id.
CREATE OR REPLACE FUNCTION public.cruise_sync_ships_cash(p_cruise_id text, p_current_cash_id text, p_cash jsonb,
                                                         p_movements jsonb)
    RETURNS text
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
DECLARE
    cash_id text;
    owner_cruise text;
    cash public."shipsCashData";
    movement jsonb;
    booking public."shipsCashMovement";
BEGIN
    IF EXISTS (SELECT 1 FROM public."shipsCashData" WHERE id = p_current_cash_id) THEN
        cash_id := p_current_cash_id;
    ELSE
        cash_id := CASE WHEN jsonb_typeof(p_cash) = 'object' THEN nullif(p_cash ->> 'id', '') END;
        IF cash_id IS NULL THEN
            RETURN p_current_cash_id;
        END IF;
        SELECT "cruisesId" INTO owner_cruise FROM public."shipsCashData" WHERE id = cash_id;
        IF FOUND AND owner_cruise <> p_cruise_id THEN
            RAISE EXCEPTION 'ship''s cash % belongs to another cruise', cash_id USING ERRCODE = '42501';
        ELSIF NOT FOUND THEN
            cash := jsonb_populate_record(NULL::public."shipsCashData", p_cash);
            INSERT INTO public."shipsCashData" (id, "cruisesId", "creationDateTime", "shipsCashCurrency",
                                                "shipsCashClosed", "shipsCashCompensationOpen",
                                                "shipsCashPaymentConfirmation")
            VALUES (cash_id, p_cruise_id, cash."creationDateTime", coalesce(cash."shipsCashCurrency", 1),
                    coalesce(cash."shipsCashClosed", false), coalesce(cash."shipsCashCompensationOpen", false),
                    coalesce(cash."shipsCashPaymentConfirmation", false));
        END IF;
    END IF;

    IF jsonb_typeof(p_cash) = 'object' AND p_cash ->> 'id' = cash_id AND jsonb_typeof(p_movements) = 'array' THEN
        FOR movement IN SELECT value FROM jsonb_array_elements(p_movements) LOOP
            CONTINUE WHEN jsonb_typeof(movement) IS DISTINCT FROM 'object' OR nullif(movement ->> 'id', '') IS NULL;
            CONTINUE WHEN EXISTS (SELECT 1 FROM public."shipsCashMovement" WHERE id = movement ->> 'id');
            booking := jsonb_populate_record(NULL::public."shipsCashMovement", movement);
            INSERT INTO public."shipsCashMovement" (id, "shipsCashId", "movementDate", amount, "fromUserId",
                                                    "fromUserName", "toUserId", "toUserName", "documentPath",
                                                    "documentName", description, "compensationBooking",
                                                    "compensationBookingCounterId", "isManualSpec", "shareAmount")
            VALUES (booking.id, cash_id, booking."movementDate", coalesce(booking.amount, 0),
                    coalesce(booking."fromUserId", ''), coalesce(booking."fromUserName", ''),
                    coalesce(booking."toUserId", ''), coalesce(booking."toUserName", ''),
                    coalesce(booking."documentPath", ''), coalesce(booking."documentName", ''),
                    coalesce(booking.description, ''), coalesce(booking."compensationBooking", false),
                    coalesce(booking."compensationBookingCounterId", ''), coalesce(booking."isManualSpec", false),
                    coalesce(booking."shareAmount", 0));
        END LOOP;
    END IF;
    RETURN cash_id;
END
$$;

-- Shopping lists of the save with the entries they carry. Upserted only: lists and entries the payload leaves
-- out stay (a list loaded as a header carries no entries). A list or entry of another cruise is not moved.
CREATE OR REPLACE FUNCTION public.cruise_sync_shopping_lists(p_cruise_id text, p_lists jsonb) RETURNS void
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
DECLARE
    list jsonb;
    list_id text;
    entry jsonb;
    entry_id text;
BEGIN
    IF jsonb_typeof(p_lists) IS DISTINCT FROM 'array' THEN
        RETURN;
    END IF;
    FOR list IN SELECT value FROM jsonb_array_elements(p_lists) LOOP
        list_id := nullif(list ->> 'id', '');
        CONTINUE WHEN jsonb_typeof(list) IS DISTINCT FROM 'object' OR list_id IS NULL;
        IF EXISTS (SELECT 1 FROM public."shoppingListData" WHERE id = list_id AND "cruisesId" <> p_cruise_id) THEN
            RAISE EXCEPTION 'shopping list % belongs to another cruise', list_id USING ERRCODE = '42501';
        END IF;
        INSERT INTO public."shoppingListData" AS l (id, "cruisesId", name)
        VALUES (list_id, p_cruise_id, coalesce(list ->> 'name', ''))
        ON CONFLICT (id) DO UPDATE SET name = CASE WHEN list ? 'name' THEN EXCLUDED.name ELSE l.name END;

        CONTINUE WHEN jsonb_typeof(list -> 'entries') IS DISTINCT FROM 'array';
        FOR entry IN SELECT value FROM jsonb_array_elements(list -> 'entries') LOOP
            entry_id := nullif(entry ->> 'id', '');
            CONTINUE WHEN jsonb_typeof(entry) IS DISTINCT FROM 'object' OR entry_id IS NULL;
            IF EXISTS (SELECT 1 FROM public."shoppingListEntriesData" AS e
                       WHERE e.id = entry_id
                         AND public.shopping_list_cruise_id(e."shoppingListId") <> p_cruise_id) THEN
                RAISE EXCEPTION 'shopping entry % belongs to another cruise', entry_id USING ERRCODE = '42501';
            END IF;
            INSERT INTO public."shoppingListEntriesData" AS e (id, "shoppingListId", name, amount, unit,
                                                               "customUnit", "shoppingCategory", "recipeId",
                                                               purchased, "listLocked")
            VALUES (entry_id, list_id, coalesce(entry ->> 'name', ''), coalesce(entry ->> 'amount', ''),
                    coalesce(entry ->> 'unit', ''), coalesce(entry ->> 'customUnit', ''),
                    entry ->> 'shoppingCategory', nullif(entry ->> 'recipeId', ''),
                    coalesce((entry ->> 'purchased')::boolean, false), coalesce((entry ->> 'listLocked')::boolean, false))
            ON CONFLICT (id) DO UPDATE
            SET "shoppingListId" = EXCLUDED."shoppingListId",
                name = EXCLUDED.name,
                amount = EXCLUDED.amount,
                unit = EXCLUDED.unit,
                "customUnit" = EXCLUDED."customUnit",
                "shoppingCategory" = EXCLUDED."shoppingCategory",
                "recipeId" = EXCLUDED."recipeId",
                purchased = CASE WHEN entry ? 'purchased' THEN EXCLUDED.purchased ELSE e.purchased END,
                "listLocked" = CASE WHEN entry ? 'listLocked' THEN EXCLUDED."listLocked" ELSE e."listLocked" END;
        END LOOP;
    END LOOP;
END
$$;

-- Recipes of the save. Recipes are upserted only (the ones left out stay); a recipe carries all of its
-- ingredients, so its stored ingredients follow the payload. The cook is nobody, the stored cook or a member of
-- the cruise. A recipe or ingredient of another cruise is not moved.
CREATE OR REPLACE FUNCTION public.cruise_sync_recipes(p_cruise_id text, p_recipes jsonb) RETURNS void
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
DECLARE
    recipe jsonb;
    recipe_id text;
    cook text;
    entry jsonb;
    entry_id text;
    stored public."recipeData";
    wanted public."recipeData";
BEGIN
    IF jsonb_typeof(p_recipes) IS DISTINCT FROM 'array' THEN
        RETURN;
    END IF;
    FOR recipe IN SELECT value FROM jsonb_array_elements(p_recipes) LOOP
        recipe_id := nullif(recipe ->> 'id', '');
        CONTINUE WHEN jsonb_typeof(recipe) IS DISTINCT FROM 'object' OR recipe_id IS NULL;
        SELECT * INTO stored FROM public."recipeData" WHERE id = recipe_id FOR UPDATE;
        IF FOUND AND stored."cruisesId" <> p_cruise_id THEN
            RAISE EXCEPTION 'recipe % belongs to another cruise', recipe_id USING ERRCODE = '42501';
        ELSIF NOT FOUND THEN
            INSERT INTO public."recipeData" (id, "cruisesId") VALUES (recipe_id, p_cruise_id) RETURNING * INTO stored;
        END IF;
        wanted := jsonb_populate_record(stored, recipe - 'id' - 'cruisesId' - 'created_at' - 'updated_at');
        cook := nullif(wanted."userId", '');
        IF cook IS DISTINCT FROM nullif(stored."userId", '')
           AND cook IS NOT NULL
           AND NOT EXISTS (SELECT 1 FROM public."crewData" WHERE "cruisesId" = p_cruise_id AND "userId"::text = cook)
           AND NOT EXISTS (SELECT 1 FROM public."cruisesData" WHERE id = p_cruise_id AND "creatorId"::text = cook) THEN
            RAISE EXCEPTION 'the cook of recipe % is not in the crew', recipe_id USING ERRCODE = '42501';
        END IF;
        UPDATE public."recipeData"
        SET "userId" = cook,
            "userName" = coalesce(wanted."userName", ''),
            name = coalesce(wanted.name, ''),
            description = coalesce(wanted.description, ''),
            shared = coalesce(wanted.shared, stored.shared),
            "cookingDateTime" = wanted."cookingDateTime"
        WHERE id = recipe_id;

        CONTINUE WHEN jsonb_typeof(recipe -> 'entries') IS DISTINCT FROM 'array';
        DELETE FROM public."recipeShoppingListEntriesData" AS e
        WHERE e."recipeId" = recipe_id
          AND NOT EXISTS (SELECT 1 FROM jsonb_array_elements(recipe -> 'entries') AS p (value)
                          WHERE p.value ->> 'id' = e.id);
        FOR entry IN SELECT value FROM jsonb_array_elements(recipe -> 'entries') LOOP
            entry_id := nullif(entry ->> 'id', '');
            CONTINUE WHEN jsonb_typeof(entry) IS DISTINCT FROM 'object' OR entry_id IS NULL;
            IF EXISTS (SELECT 1 FROM public."recipeShoppingListEntriesData" AS e
                       WHERE e.id = entry_id AND public.recipe_cruise_id(e."recipeId") <> p_cruise_id) THEN
                RAISE EXCEPTION 'ingredient % belongs to another cruise', entry_id USING ERRCODE = '42501';
            END IF;
            INSERT INTO public."recipeShoppingListEntriesData" (id, "recipeId", name, amount, unit, "customUnit",
                                                                "shoppingCategory", "bookedOnShoppingList")
            VALUES (entry_id, recipe_id, coalesce(entry ->> 'name', ''), coalesce(entry ->> 'amount', ''),
                    coalesce(entry ->> 'unit', ''), coalesce(entry ->> 'customUnit', ''), entry ->> 'shoppingCategory',
                    coalesce((entry ->> 'bookedOnShoppingList')::boolean, false))
            ON CONFLICT (id) DO UPDATE
            SET "recipeId" = EXCLUDED."recipeId",
                name = EXCLUDED.name,
                amount = EXCLUDED.amount,
                unit = EXCLUDED.unit,
                "customUnit" = EXCLUDED."customUnit",
                "shoppingCategory" = EXCLUDED."shoppingCategory",
                "bookedOnShoppingList" = EXCLUDED."bookedOnShoppingList";
        END LOOP;
    END LOOP;
END
$$;

REVOKE ALL ON FUNCTION public.cruise_crew_member_list(text, uuid[]), public.cruise_sync_place(text, jsonb),
    public.cruise_sync_ship(text, jsonb), public.cruise_sync_crew(text, uuid, jsonb),
    public.cruise_sync_ships_cash(text, text, jsonb, jsonb), public.cruise_sync_shopping_lists(text, jsonb),
    public.cruise_sync_recipes(text, jsonb)
    FROM PUBLIC, anon, authenticated, service_role;

-- The whole-cruise save, in one transaction. The caller is the creator of a new cruise (its "creatorId"), or
-- a skipper or crew member of the stored one. Skippers write the cruise row, its places, crew, ship and ship's
-- cash; a plain crew member's save writes only the shopping lists and recipes. The owner, creator, crew list
-- and co-skippers are the server's: "userId" and "creatorId" stay the creator's, "crewMemberIdList" follows
-- the crew rows, the co-skipper list loses members who left the crew (it is written by
-- set_cruise_co_skippers). A blank "polylineRoutes" (routes not loaded on that device) keeps the stored routes;
-- absent keys keep their columns.
CREATE OR REPLACE FUNCTION public.sync_cruises_data(p_cruise jsonb,
                                                    p_start_place jsonb DEFAULT NULL,
                                                    p_end_place jsonb DEFAULT NULL,
                                                    p_crew jsonb DEFAULT NULL,
                                                    p_shopping_lists jsonb DEFAULT NULL,
                                                    p_recipes jsonb DEFAULT NULL,
                                                    p_ship jsonb DEFAULT NULL,
                                                    p_ships_cash jsonb DEFAULT NULL,
                                                    p_ships_cash_movements jsonb DEFAULT NULL)
    RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    caller uuid := auth.uid();
    cruise_id text := CASE WHEN jsonb_typeof(p_cruise) = 'object' THEN nullif(p_cruise ->> 'id', '') END;
    stored public."cruisesData";
    wanted public."cruisesData";
    routes text;
    start_place text;
    end_place text;
    ship_id text;
    cash_id text;
    crew_order uuid[];
BEGIN
    IF caller IS NULL THEN
        RAISE EXCEPTION 'not signed in' USING ERRCODE = '42501';
    END IF;
    IF cruise_id IS NULL THEN
        RAISE EXCEPTION 'the cruise has no id' USING ERRCODE = '22023';
    END IF;

    SELECT * INTO stored FROM public."cruisesData" WHERE id = cruise_id FOR UPDATE;
    IF NOT FOUND THEN
        IF nullif(p_cruise ->> 'creatorId', '') IS DISTINCT FROM caller::text THEN
            RAISE EXCEPTION 'a new cruise is saved by its creator' USING ERRCODE = '42501';
        END IF;
        INSERT INTO public."cruisesData" (id, "userId", "creatorId") VALUES (cruise_id, caller, caller)
        RETURNING * INTO stored;
    ELSIF NOT public.is_cruise_skipper(cruise_id) THEN
        IF NOT public.is_cruise_member(cruise_id) THEN
            RAISE EXCEPTION 'not a member of cruise %', cruise_id USING ERRCODE = '42501';
        END IF;
        PERFORM public.cruise_sync_shopping_lists(cruise_id, p_shopping_lists);
        PERFORM public.cruise_sync_recipes(cruise_id, p_recipes);
        RETURN;
    END IF;

    wanted := jsonb_populate_record(stored, p_cruise - 'id' - 'userId' - 'creatorId' - 'crewMemberIdList'
                                          - 'coSkipperUserIds' - 'lastModifiedByUserId' - 'created_at'
                                          - 'updated_at' - 'polylineRoutes' - 'startPlaceId' - 'endPlaceId'
                                          - 'shipDataId' - 'shipsCashId');

    routes := stored."polylineRoutes";
    IF btrim(coalesce(p_cruise ->> 'polylineRoutes', '')) <> '' THEN
        routes := p_cruise ->> 'polylineRoutes';
        IF json_typeof(routes::json) <> 'array' THEN
            RAISE EXCEPTION 'polylineRoutes is not a JSON list' USING ERRCODE = '22023';
        END IF;
    END IF;

    -- Places and ship: the ones written here, or the ids the cruise names when the caller may read those
    -- (an id cannot open another user's place or ship to this crew).
    start_place := coalesce(public.cruise_sync_place(cruise_id, p_start_place),
                            CASE WHEN p_cruise ? 'startPlaceId' THEN nullif(p_cruise ->> 'startPlaceId', '')
                                 ELSE stored."startPlaceId" END);
    end_place := coalesce(public.cruise_sync_place(cruise_id, p_end_place),
                          CASE WHEN p_cruise ? 'endPlaceId' THEN nullif(p_cruise ->> 'endPlaceId', '')
                               ELSE stored."endPlaceId" END);
    IF (start_place IS DISTINCT FROM stored."startPlaceId" AND start_place IS NOT NULL
        AND EXISTS (SELECT 1 FROM public."placeData" WHERE id = start_place) AND NOT public.may_read_place(start_place))
       OR (end_place IS DISTINCT FROM stored."endPlaceId" AND end_place IS NOT NULL
           AND EXISTS (SELECT 1 FROM public."placeData" WHERE id = end_place) AND NOT public.may_read_place(end_place)) THEN
        RAISE EXCEPTION 'a place of cruise % belongs to somebody else', cruise_id USING ERRCODE = '42501';
    END IF;

    PERFORM public.cruise_sync_ship(stored."shipDataId", p_ship);
    ship_id := CASE WHEN p_cruise ? 'shipDataId' THEN nullif(p_cruise ->> 'shipDataId', '') ELSE stored."shipDataId" END;
    IF ship_id IS DISTINCT FROM stored."shipDataId" AND ship_id IS NOT NULL
       AND EXISTS (SELECT 1 FROM public."shipData" WHERE id = ship_id AND "ownerId" <> caller) THEN
        RAISE EXCEPTION 'ship % belongs to another user', ship_id USING ERRCODE = '42501';
    END IF;

    cash_id := public.cruise_sync_ships_cash(cruise_id, stored."shipsCashId", p_ships_cash, p_ships_cash_movements);
    crew_order := public.cruise_sync_crew(cruise_id, stored."creatorId", p_crew);

    UPDATE public."cruisesData" AS c
    SET name = coalesce(wanted.name, ''),
        description = coalesce(wanted.description, ''),
        "startPlaceId" = start_place,
        "endPlaceId" = end_place,
        "cruisesStartDateTime" = wanted."cruisesStartDateTime",
        "cruisesEndDateTime" = wanted."cruisesEndDateTime",
        "cruisesCardColor" = coalesce(wanted."cruisesCardColor", stored."cruisesCardColor"),
        "cruisesFontColor" = coalesce(wanted."cruisesFontColor", stored."cruisesFontColor"),
        "cruisesImageUint8ListString" = wanted."cruisesImageUint8ListString",
        "polylineRoutes" = routes,
        "shipDataId" = ship_id,
        "shipsCashId" = cash_id,
        "documentPath" = coalesce(wanted."documentPath", ''),
        "documentName" = coalesce(wanted."documentName", ''),
        "crewListLanguage" = coalesce(wanted."crewListLanguage", stored."crewListLanguage"),
        "coverPictureId" = wanted."coverPictureId",
        "excludeFromActive" = coalesce(wanted."excludeFromActive", stored."excludeFromActive"),
        "totalDistance" = coalesce(wanted."totalDistance", stored."totalDistance"),
        "avgSpeed" = coalesce(wanted."avgSpeed", stored."avgSpeed"),
        "totalEngineHours" = coalesce(wanted."totalEngineHours", stored."totalEngineHours"),
        "crewMemberIdList" = public.cruise_crew_member_list(cruise_id,
                                                            coalesce(crew_order,
                                                                     string_to_array(stored."crewMemberIdList", ',')::uuid[])),
        "coSkipperUserIds" = coalesce((SELECT string_agg(btrim(s.id), ',' ORDER BY s.ord)
                                       FROM unnest(string_to_array(stored."coSkipperUserIds", ','))
                                            WITH ORDINALITY AS s (id, ord)
                                       WHERE EXISTS (SELECT 1 FROM public."crewData" AS m
                                                     WHERE m."cruisesId" = cruise_id
                                                       AND m."userId"::text = btrim(s.id)
                                                       AND m."userId" <> stored."creatorId")), '')
    WHERE c.id = cruise_id;

    PERFORM public.cruise_sync_shopping_lists(cruise_id, p_shopping_lists);
    PERFORM public.cruise_sync_recipes(cruise_id, p_recipes);
END
$$;

REVOKE ALL ON FUNCTION public.sync_cruises_data(jsonb, jsonb, jsonb, jsonb, jsonb, jsonb, jsonb, jsonb, jsonb)
    FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.sync_cruises_data(jsonb, jsonb, jsonb, jsonb, jsonb, jsonb, jsonb, jsonb, jsonb)
    TO authenticated;

-- The creator names the co-skippers (user ids joined by ","); only crew members other than the creator are
-- kept, in the given order.
CREATE OR REPLACE FUNCTION public.set_cruise_co_skippers(p_cruises_id text, p_user_ids text) RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    stored public."cruisesData";
BEGIN
    SELECT * INTO stored FROM public."cruisesData" WHERE id = p_cruises_id FOR UPDATE;
    IF NOT FOUND OR auth.uid() IS NULL OR stored."creatorId" <> auth.uid() THEN
        RAISE EXCEPTION 'only the creator of a cruise names its co-skippers' USING ERRCODE = '42501';
    END IF;
    UPDATE public."cruisesData"
    SET "coSkipperUserIds" = coalesce(
        (SELECT string_agg(m."userId"::text, ',' ORDER BY given.ord)
         FROM (SELECT lower(btrim(s.id)) AS id, min(s.ord) AS ord
               FROM unnest(string_to_array(coalesce(p_user_ids, ''), ',')) WITH ORDINALITY AS s (id, ord)
               WHERE btrim(s.id) <> ''
               GROUP BY lower(btrim(s.id))) AS given
         JOIN public."crewData" AS m ON m."cruisesId" = p_cruises_id AND m."userId"::text = given.id
         WHERE m."userId" <> stored."creatorId"), '')
    WHERE id = p_cruises_id;
END
$$;

REVOKE ALL ON FUNCTION public.set_cruise_co_skippers(text, text) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.set_cruise_co_skippers(text, text) TO authenticated;

-- The creator deletes a cruise with everything under it: crew, invitations, places, ship's cash and bookings,
-- shopping lists, recipes and picture rows (the stored files stay in their buckets; the application removes
-- those it knows). The ship stays with its owner. A cruise that is not stored is nothing to delete.
CREATE OR REPLACE FUNCTION public.delete_cruise(p_cruise_id text, p_user_id uuid) RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    stored public."cruisesData";
BEGIN
    IF auth.uid() IS NULL OR p_user_id IS DISTINCT FROM auth.uid() THEN
        RAISE EXCEPTION 'a cruise is deleted only by the signed-in user' USING ERRCODE = '42501';
    END IF;
    SELECT * INTO stored FROM public."cruisesData" WHERE id = p_cruise_id FOR UPDATE;
    IF NOT FOUND THEN
        RETURN;
    END IF;
    IF stored."creatorId" <> auth.uid() THEN
        RAISE EXCEPTION 'only the creator deletes cruise %', p_cruise_id USING ERRCODE = '42501';
    END IF;
    DELETE FROM public."picturesData" WHERE "storageId" = p_cruise_id;
    DELETE FROM public."cruisesData" WHERE id = p_cruise_id;
    -- its places without cruise that the caller stored and no other cruise uses
    DELETE FROM public."placeData" AS p
    WHERE p.id IN (stored."startPlaceId", stored."endPlaceId")
      AND p."cruisesId" IS NULL AND p."userId" = auth.uid()
      AND NOT EXISTS (SELECT 1 FROM public."cruisesData" AS c
                      WHERE c."startPlaceId" = p.id OR c."endPlaceId" = p.id);
END
$$;

REVOKE ALL ON FUNCTION public.delete_cruise(text, uuid) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.delete_cruise(text, uuid) TO authenticated;

-- ---------------------------------------------------------------------------------------------- routes

-- One route change on the stored route list of a cruise, by its skippers: 'upsert' replaces the route with the
-- same "polylineId" where it stands (or appends it), 'append' appends it (dropping an older route with that
-- id), 'delete' removes every route with the id. The other routes keep their text exactly. Answers the new
-- list text.
CREATE OR REPLACE FUNCTION public.cruise_route_change(p_cruise_id text, p_mode text, p_route json, p_route_id text)
    RETURNS text
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
DECLARE
    stored text;
    routes json;
    route_id text := p_route_id;
    replace_at bigint;
    parts text[];
    result text;
BEGIN
    IF NOT public.is_cruise_skipper(p_cruise_id) THEN
        RAISE EXCEPTION 'only skippers change the routes of cruise %', p_cruise_id USING ERRCODE = '42501';
    END IF;
    SELECT "polylineRoutes" INTO stored FROM public."cruisesData" WHERE id = p_cruise_id FOR UPDATE;
    routes := coalesce(nullif(btrim(coalesce(stored, '')), ''), '[]')::json;
    IF json_typeof(routes) <> 'array' THEN
        RAISE EXCEPTION 'the stored routes of cruise % are not a list', p_cruise_id USING ERRCODE = '22023';
    END IF;
    IF p_mode <> 'delete' THEN
        IF json_typeof(p_route) IS DISTINCT FROM 'object' OR coalesce(p_route ->> 'polylineId', '') = '' THEN
            RAISE EXCEPTION 'the route is not an object with a polylineId' USING ERRCODE = '22023';
        END IF;
        route_id := p_route ->> 'polylineId';
    END IF;
    IF p_mode = 'upsert' THEN
        SELECT min(e.ord) INTO replace_at
        FROM json_array_elements(routes) WITH ORDINALITY AS e (value, ord)
        WHERE json_typeof(e.value) = 'object' AND e.value ->> 'polylineId' = route_id;
    END IF;
    SELECT coalesce(array_agg(CASE WHEN e.ord = replace_at THEN p_route::text ELSE e.value::text END ORDER BY e.ord),
                    '{}')
    INTO parts
    FROM json_array_elements(routes) WITH ORDINALITY AS e (value, ord)
    WHERE e.ord = replace_at
       OR json_typeof(e.value) <> 'object'
       OR (e.value ->> 'polylineId') IS DISTINCT FROM route_id;
    IF p_mode <> 'delete' AND replace_at IS NULL THEN
        parts := parts || p_route::text;
    END IF;
    result := '[' || array_to_string(parts, ',') || ']';
    UPDATE public."cruisesData" SET "polylineRoutes" = result WHERE id = p_cruise_id;
    RETURN result;
END
$$;

REVOKE ALL ON FUNCTION public.cruise_route_change(text, text, json, text) FROM PUBLIC, anon, authenticated,
    service_role;

CREATE OR REPLACE FUNCTION public.upsert_cruise_route(p_cruise_id text, p_route json) RETURNS text
    LANGUAGE sql
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT public.cruise_route_change(p_cruise_id, 'upsert', p_route, NULL)
$$;

CREATE OR REPLACE FUNCTION public.append_cruise_route(p_cruise_id text, p_route json) RETURNS text
    LANGUAGE sql
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT public.cruise_route_change(p_cruise_id, 'append', p_route, NULL)
$$;

CREATE OR REPLACE FUNCTION public.delete_cruise_route(p_cruise_id text, p_route_id text) RETURNS text
    LANGUAGE sql
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT public.cruise_route_change(p_cruise_id, 'delete', NULL, p_route_id)
$$;

REVOKE ALL ON FUNCTION public.upsert_cruise_route(text, json), public.append_cruise_route(text, json),
    public.delete_cruise_route(text, text) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.upsert_cruise_route(text, json), public.append_cruise_route(text, json),
    public.delete_cruise_route(text, text) TO authenticated;

-- ---------------------------------------------------------------------------------------------- ship delete

-- The owner deletes a ship. While another cruise uses it the answer is a refusal naming those cruises; the
-- cruise the ship is deleted from (p_cruise_id, when the caller skippers it) lets go of it. A ship that is not
-- stored counts as deleted.
CREATE OR REPLACE FUNCTION public.delete_ship_data(p_ship_id text, p_cruise_id text) RETURNS jsonb
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    stored public."shipData";
    others jsonb;
BEGIN
    IF auth.uid() IS NULL THEN
        RAISE EXCEPTION 'not signed in' USING ERRCODE = '42501';
    END IF;
    SELECT * INTO stored FROM public."shipData" WHERE id = p_ship_id FOR UPDATE;
    IF NOT FOUND THEN
        RETURN jsonb_build_object('deleted', true, 'reason', NULL, 'cruises', '[]'::jsonb);
    END IF;
    IF stored."ownerId" <> auth.uid() THEN
        RAISE EXCEPTION 'only the owner deletes ship %', p_ship_id USING ERRCODE = '42501';
    END IF;
    SELECT jsonb_agg(c.name ORDER BY c.name COLLATE "C", c.id) INTO others
    FROM public."cruisesData" AS c
    WHERE c."shipDataId" = p_ship_id
      AND (c.id IS DISTINCT FROM p_cruise_id OR NOT public.is_cruise_skipper(c.id));
    IF others IS NOT NULL THEN
        RETURN jsonb_build_object('deleted', false, 'reason', 'in_use', 'cruises', others);
    END IF;
    UPDATE public."cruisesData" SET "shipDataId" = NULL WHERE id = p_cruise_id AND "shipDataId" = p_ship_id;
    DELETE FROM public."shipData" WHERE id = p_ship_id;
    RETURN jsonb_build_object('deleted', true, 'reason', NULL, 'cruises', '[]'::jsonb);
END
$$;

REVOKE ALL ON FUNCTION public.delete_ship_data(text, text) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.delete_ship_data(text, text) TO authenticated;

-- ---------------------------------------------------------------------------------------------- invitations

-- Adds a user to a cruise's crew (as guest) and to its crew list; nothing when they are in it already.
CREATE OR REPLACE FUNCTION public.cruise_crew_add(p_cruise_id text, p_user_id uuid, p_name text) RETURNS void
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
BEGIN
    INSERT INTO public."crewData" (id, "cruisesId", "userId", name, "crewRole", creator)
    SELECT gen_random_uuid()::text, p_cruise_id, p_user_id,
           coalesce(nullif(btrim(p_name), ''), (SELECT u.name FROM public."userData" AS u WHERE u.id = p_user_id), ''),
           4, false
    ON CONFLICT ("cruisesId", "userId") DO NOTHING;
    UPDATE public."cruisesData"
    SET "crewMemberIdList" = public.cruise_crew_member_list(id, string_to_array("crewMemberIdList", ',')::uuid[])
    WHERE id = p_cruise_id;
END
$$;

REVOKE ALL ON FUNCTION public.cruise_crew_add(text, uuid, text) FROM PUBLIC, anon, authenticated, service_role;

-- The work of the crew-invite function, which calls it as the service role with the caller's claims: a
-- skipper of a stored cruise invites an address. A registered user joins the crew at once (answer
-- {status: 'registered', user}); anybody else gets a pending invitation (answer {status: 'invited',
-- invitation, mail: {cruiseName, inviterName}}; the function sends the mail and drops "mail" from its answer).
-- Refusals: EMAIL_INVALID (22023), CRUISE_NOT_SAVED (P0002), a caller without skipper rights (42501).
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
    IF invited_address !~ '^[^@[:space:]]+@[^@[:space:]]+\.[^@[:space:]]+$' THEN
        RAISE EXCEPTION 'EMAIL_INVALID' USING ERRCODE = '22023';
    END IF;
    SELECT name INTO cruise_name FROM public."cruisesData" WHERE id = p_cruises_id FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'CRUISE_NOT_SAVED' USING ERRCODE = 'P0002';
    END IF;
    IF NOT public.is_cruise_skipper(p_cruises_id) THEN
        RAISE EXCEPTION 'only skippers invite to cruise %', p_cruises_id USING ERRCODE = '42501';
    END IF;

    SELECT id INTO invitee FROM public."userData" WHERE email = invited_address ORDER BY created_at LIMIT 1;
    IF FOUND THEN
        PERFORM public.cruise_crew_add(p_cruises_id, invitee, p_name);
        RETURN jsonb_build_object('status', 'registered', 'user', public.crew_mate_user_json(invitee));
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

-- An invited person joins the crews that invited their address once their account is confirmed (at sign-up
-- when no confirmation is asked for). Runs after user_data_create_for_new_user (triggers fire in name order),
-- which has made their "userData" row.
CREATE OR REPLACE FUNCTION public.user_data_join_invited_crews() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    invitation public."crewInvitations";
BEGIN
    IF TG_OP = 'UPDATE' AND OLD.email_confirmed_at IS NOT NULL THEN
        RETURN NULL;
    END IF;
    IF NEW.email IS NULL OR NOT EXISTS (SELECT 1 FROM public."userData" WHERE id = NEW.id) THEN
        RETURN NULL;
    END IF;
    FOR invitation IN SELECT * FROM public."crewInvitations"
                      WHERE email = lower(NEW.email) AND status = 'pending' AND "expiresAt" > now()
                      ORDER BY "createdAt"
                      FOR UPDATE LOOP
        PERFORM public.cruise_crew_add(invitation."cruisesId", NEW.id,
                                       coalesce(nullif(invitation.name, ''), NEW.raw_user_meta_data ->> 'name'));
        UPDATE public."crewInvitations" SET status = 'accepted' WHERE id = invitation.id;
    END LOOP;
    RETURN NULL;
END
$$;

REVOKE ALL ON FUNCTION public.user_data_join_invited_crews() FROM PUBLIC, anon, authenticated;

DROP TRIGGER IF EXISTS user_data_join_invited_crews ON auth.users;
CREATE TRIGGER user_data_join_invited_crews
    AFTER INSERT OR UPDATE OF email_confirmed_at ON auth.users
    FOR EACH ROW
    WHEN (NEW.email_confirmed_at IS NOT NULL)
    EXECUTE FUNCTION public.user_data_join_invited_crews();

-- ---------------------------------------------------------------------------------------------- documents

-- Two private buckets: cruisesDataDocuments holds a cruise's documents (the cruise's "documentPath" lists
-- them), shipDataPDF a ship's document (the ship's "pathPDF"). A file is
-- * read by the user who uploaded it, and by the members of a cruise listing it, respectively by everybody
--   who may read a ship whose document it is;
-- * uploaded by any signed-in user, as its owner;
-- * replaced or removed by its owner, or by a skipper of a cruise listing it, respectively by the owner of a
--   ship whose document it is.
INSERT INTO storage.buckets (id, name, public)
VALUES ('cruisesDataDocuments', 'cruisesDataDocuments', false), ('shipDataPDF', 'shipDataPDF', false)
ON CONFLICT (id) DO NOTHING;

CREATE OR REPLACE FUNCTION public.cruise_document_access(p_name text, p_change boolean) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT EXISTS (
        SELECT 1 FROM public."cruisesData" AS c
        WHERE p_name = ANY (string_to_array(c."documentPath", ';'))
          AND CASE WHEN p_change THEN public.is_cruise_skipper(c.id) ELSE public.is_cruise_member(c.id) END)
$$;

CREATE OR REPLACE FUNCTION public.ship_document_access(p_name text, p_change boolean) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL AND EXISTS (
        SELECT 1 FROM public."shipData" AS s
        WHERE s."pathPDF" = p_name AND p_name <> ''
          AND CASE WHEN p_change THEN s."ownerId" = auth.uid() ELSE public.may_read_ship(s.id) END)
$$;

REVOKE ALL ON FUNCTION public.cruise_document_access(text, boolean), public.ship_document_access(text, boolean)
    FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.cruise_document_access(text, boolean), public.ship_document_access(text, boolean)
    TO authenticated, service_role;

DROP POLICY IF EXISTS "cruise and ship documents read" ON storage.objects;
CREATE POLICY "cruise and ship documents read" ON storage.objects
    FOR SELECT TO authenticated
    USING ((bucket_id = 'cruisesDataDocuments'
            AND (owner_id = auth.uid()::text OR public.cruise_document_access(name, false)))
           OR (bucket_id = 'shipDataPDF'
               AND (owner_id = auth.uid()::text OR public.ship_document_access(name, false))));

DROP POLICY IF EXISTS "cruise and ship documents upload" ON storage.objects;
CREATE POLICY "cruise and ship documents upload" ON storage.objects
    FOR INSERT TO authenticated
    WITH CHECK (bucket_id IN ('cruisesDataDocuments', 'shipDataPDF') AND owner_id = auth.uid()::text);

DROP POLICY IF EXISTS "cruise and ship documents replace" ON storage.objects;
CREATE POLICY "cruise and ship documents replace" ON storage.objects
    FOR UPDATE TO authenticated
    USING ((bucket_id = 'cruisesDataDocuments'
            AND (owner_id = auth.uid()::text OR public.cruise_document_access(name, true)))
           OR (bucket_id = 'shipDataPDF'
               AND (owner_id = auth.uid()::text OR public.ship_document_access(name, true))))
    WITH CHECK (bucket_id IN ('cruisesDataDocuments', 'shipDataPDF') AND owner_id = auth.uid()::text);

DROP POLICY IF EXISTS "cruise and ship documents remove" ON storage.objects;
CREATE POLICY "cruise and ship documents remove" ON storage.objects
    FOR DELETE TO authenticated
    USING ((bucket_id = 'cruisesDataDocuments'
            AND (owner_id = auth.uid()::text OR public.cruise_document_access(name, true)))
           OR (bucket_id = 'shipDataPDF'
               AND (owner_id = auth.uid()::text OR public.ship_document_access(name, true))));

-- ---------------------------------------------------------------------------------------------- realtime

-- The application listens to changes of cruises, bookings, the ship's cash and shopping lists; subscribers
-- receive only rows their row rules let them read.
DO $$
DECLARE
    target text;
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_publication WHERE pubname = 'supabase_realtime') THEN
        RETURN;
    END IF;
    FOREACH target IN ARRAY ARRAY['cruisesData', 'shipsCashMovement', 'shipsCashData', 'shoppingListData',
                                  'shoppingListEntriesData'] LOOP
        IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_publication_tables
                       WHERE pubname = 'supabase_realtime' AND schemaname = 'public' AND tablename = target) THEN
            EXECUTE format('ALTER PUBLICATION supabase_realtime ADD TABLE public.%I', target);
        END IF;
    END LOOP;
END
$$;
