-- Remote log lines the application writes at start-up and on start-up failures. Clients may only add rows;
-- nobody reads them through the API.

CREATE TABLE IF NOT EXISTS public."logDataApp" (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    created_at text,
    "logData" text,
    platform text
);

ALTER TABLE public."logDataApp" ENABLE ROW LEVEL SECURITY;

REVOKE ALL ON public."logDataApp" FROM anon, authenticated;
GRANT INSERT ON public."logDataApp" TO anon, authenticated;
GRANT ALL ON public."logDataApp" TO service_role;

DROP POLICY IF EXISTS "logDataApp insert" ON public."logDataApp";
CREATE POLICY "logDataApp insert" ON public."logDataApp"
    FOR INSERT TO anon, authenticated
    WITH CHECK (true);
