-- Central and per-user configuration read at every sign-in: the user's global parameters, the central keys
-- of outside services, the AI models on offer and the minimum and recommended application version of each
-- brand. Only the global parameters are written by clients, each user their own row; the other three tables
-- are kept by the service role and readable by signed-in users only.

CREATE TABLE IF NOT EXISTS public."globalParameter" (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    "userId" uuid NOT NULL DEFAULT auth.uid() REFERENCES auth.users (id) ON DELETE CASCADE,
    "durationSaveTrip" double precision DEFAULT 10.0,
    "routeRecordingTime" double precision DEFAULT 120.0,
    "debugMode" boolean DEFAULT false,
    "countDigits" integer DEFAULT 1,
    "backupAndExportPath" text DEFAULT '/storage/emulated/0/Download/',
    "exportGPX" boolean DEFAULT false,
    "darkMode" boolean DEFAULT false,
    "actualPositionRefreshTime" integer DEFAULT 300,
    "weatherFetchInterval" integer DEFAULT 60,
    "anchorWatchAlarmDelay" integer DEFAULT 45,
    "autoRouteRecordingStartDistance" integer DEFAULT 500,
    CONSTRAINT "globalParameter_one_row_per_user" UNIQUE ("userId")
);

CREATE TABLE IF NOT EXISTS public."apiKeys" (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    "interfaceName" text,
    "key" text
);

CREATE TABLE IF NOT EXISTS public."aiModels" (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    provider text,
    "apiModelId" text,
    label text,
    "isDefault" boolean DEFAULT false,
    active boolean NOT NULL DEFAULT true,
    "sortOrder" integer
);

CREATE TABLE IF NOT EXISTS public."appVersionPolicy" (
    brand text PRIMARY KEY,
    "minVersion" text,
    "recommendedVersion" text,
    "appStoreId" text
);

ALTER TABLE public."globalParameter" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."apiKeys" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."aiModels" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."appVersionPolicy" ENABLE ROW LEVEL SECURITY;

REVOKE ALL ON public."globalParameter", public."apiKeys", public."aiModels", public."appVersionPolicy"
    FROM anon, authenticated;
GRANT ALL ON public."globalParameter", public."apiKeys", public."aiModels", public."appVersionPolicy"
    TO service_role;

-- A user's own parameter row: read, insert and update of the parameter columns; the row's id and owner
-- never change, and nobody deletes through the API.
GRANT SELECT ON public."globalParameter" TO authenticated;
GRANT INSERT ("userId", "durationSaveTrip", "routeRecordingTime", "debugMode", "countDigits",
              "backupAndExportPath", "exportGPX", "darkMode", "actualPositionRefreshTime",
              "weatherFetchInterval", "anchorWatchAlarmDelay", "autoRouteRecordingStartDistance")
    ON public."globalParameter" TO authenticated;
GRANT UPDATE ("durationSaveTrip", "routeRecordingTime", "debugMode", "countDigits",
              "backupAndExportPath", "exportGPX", "darkMode", "actualPositionRefreshTime",
              "weatherFetchInterval", "anchorWatchAlarmDelay", "autoRouteRecordingStartDistance")
    ON public."globalParameter" TO authenticated;

DROP POLICY IF EXISTS "globalParameter read own" ON public."globalParameter";
CREATE POLICY "globalParameter read own" ON public."globalParameter"
    FOR SELECT TO authenticated
    USING ("userId" = auth.uid());

DROP POLICY IF EXISTS "globalParameter insert own" ON public."globalParameter";
CREATE POLICY "globalParameter insert own" ON public."globalParameter"
    FOR INSERT TO authenticated
    WITH CHECK ("userId" = auth.uid());

DROP POLICY IF EXISTS "globalParameter update own" ON public."globalParameter";
CREATE POLICY "globalParameter update own" ON public."globalParameter"
    FOR UPDATE TO authenticated
    USING ("userId" = auth.uid())
    WITH CHECK ("userId" = auth.uid());

-- Central tables: signed-in users read them (the application calls those services itself); clients never
-- write them.
GRANT SELECT ON public."apiKeys", public."aiModels", public."appVersionPolicy" TO authenticated;

DROP POLICY IF EXISTS "apiKeys read signed in" ON public."apiKeys";
CREATE POLICY "apiKeys read signed in" ON public."apiKeys"
    FOR SELECT TO authenticated
    USING (true);

DROP POLICY IF EXISTS "aiModels read signed in" ON public."aiModels";
CREATE POLICY "aiModels read signed in" ON public."aiModels"
    FOR SELECT TO authenticated
    USING (true);

DROP POLICY IF EXISTS "appVersionPolicy read signed in" ON public."appVersionPolicy";
CREATE POLICY "appVersionPolicy read signed in" ON public."appVersionPolicy"
    FOR SELECT TO authenticated
    USING (true);
