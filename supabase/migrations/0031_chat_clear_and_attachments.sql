-- Clearing a chat conversation, and the files attached to chat messages.
--
-- * A conversation's participants are told by its identifier alone, checked against rows the server keeps:
--   "group:<cruise>" belongs to the cruise's crew (public.is_cruise_member); "direct:<cruise>:<a>_<b>" to the
--   two users a and b while the caller sails on that cruise; "direct:support:<a>_<b>" to a and b when one of
--   them is a support account. The identifier must be the one the application builds (ids ascending), so
--   one conversation has exactly one name.
-- * clear_chat_conversation deletes a conversation's messages (all, or those created before p_before) for a
--   participant of a direct or support conversation, and for the creator of the cruise of a group
--   conversation; anybody else is refused (42501). It answers the attachment paths of the deleted messages
--   that lie in the conversation's own folder, so the caller can remove those files too: a path that a
--   message names in another folder is never handed on.
-- * Bucket chatAttachments (private): a file lies at "<conversation>/<name>". Only the participants of that
--   conversation read it, upload a new file there (as its owner) and remove it; nobody overwrites a stored
--   file.

-- ---------------------------------------------------------------------------------------------- participants

-- The caller takes part in the conversation of that identifier.
CREATE OR REPLACE FUNCTION public.is_chat_conversation_member(p_conversation_id text) RETURNS boolean
    LANGUAGE plpgsql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    me text := auth.uid()::text;
    parts text[];
    pair text[];
    peer text;
BEGIN
    IF me IS NULL OR coalesce(p_conversation_id, '') = '' THEN
        RETURN false;
    END IF;
    IF starts_with(p_conversation_id, 'group:') THEN
        RETURN coalesce(public.is_cruise_member(substr(p_conversation_id, 7)), false);
    END IF;
    parts := string_to_array(p_conversation_id, ':');
    IF parts[1] IS DISTINCT FROM 'direct' OR cardinality(parts) <> 3 OR parts[2] = '' THEN
        RETURN false;
    END IF;
    pair := string_to_array(parts[3], '_');
    IF cardinality(pair) <> 2 OR pair[1] = '' OR pair[2] = '' OR pair[1] = pair[2]
       OR p_conversation_id <> public.chat_direct_conversation_id(parts[2], pair[1], pair[2]) THEN
        RETURN false;
    END IF;
    IF me = pair[1] THEN
        peer := pair[2];
    ELSIF me = pair[2] THEN
        peer := pair[1];
    ELSE
        RETURN false;
    END IF;
    IF parts[2] = 'support' THEN
        RETURN public.is_supporter() OR public.is_support_account(peer);
    END IF;
    RETURN coalesce(public.is_cruise_member(parts[2]), false);
END
$$;

REVOKE ALL ON FUNCTION public.is_chat_conversation_member(text) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.is_chat_conversation_member(text) TO authenticated, service_role;

-- ---------------------------------------------------------------------------------------------- clearing

CREATE OR REPLACE FUNCTION public.clear_chat_conversation(p_conversation_id text, p_before timestamptz DEFAULT NULL)
    RETURNS text[]
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = ''
AS $$
DECLARE
    allowed boolean;
    folder text := coalesce(p_conversation_id, '') || '/';
    paths text[];
BEGIN
    IF auth.uid() IS NULL THEN
        RAISE EXCEPTION 'not signed in' USING ERRCODE = '42501';
    END IF;
    IF starts_with(coalesce(p_conversation_id, ''), 'group:') THEN
        allowed := EXISTS (SELECT 1 FROM public."cruisesData" AS c
                           WHERE c.id = substr(p_conversation_id, 7) AND c."creatorId" = auth.uid());
    ELSE
        allowed := public.is_chat_conversation_member(p_conversation_id);
    END IF;
    IF NOT coalesce(allowed, false) THEN
        RAISE EXCEPTION 'not allowed to clear this conversation' USING ERRCODE = '42501';
    END IF;
    WITH gone AS (
        DELETE FROM public."chatMessages" AS m
        WHERE m."conversationId" = p_conversation_id AND (p_before IS NULL OR m."createdAt" < p_before)
        RETURNING m."attachmentPath"
    )
    SELECT array_agg(DISTINCT g."attachmentPath" ORDER BY g."attachmentPath") INTO paths
    FROM gone AS g
    WHERE starts_with(g."attachmentPath", folder) AND length(g."attachmentPath") > length(folder);
    RETURN coalesce(paths, ARRAY[]::text[]);
END
$$;

REVOKE ALL ON FUNCTION public.clear_chat_conversation(text, timestamptz) FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.clear_chat_conversation(text, timestamptz) TO authenticated, service_role;

-- ---------------------------------------------------------------------------------------------- attachments

INSERT INTO storage.buckets (id, name, public)
VALUES ('chatAttachments', 'chatAttachments', false)
ON CONFLICT (id) DO NOTHING;

DROP POLICY IF EXISTS "chat attachments read" ON storage.objects;
CREATE POLICY "chat attachments read" ON storage.objects
    FOR SELECT TO authenticated
    USING (bucket_id = 'chatAttachments' AND public.is_chat_conversation_member((storage.foldername(name))[1]));

-- One folder level: the conversation, then the file.
DROP POLICY IF EXISTS "chat attachments upload" ON storage.objects;
CREATE POLICY "chat attachments upload" ON storage.objects
    FOR INSERT TO authenticated
    WITH CHECK (bucket_id = 'chatAttachments' AND owner_id = auth.uid()::text
                AND cardinality(storage.foldername(name)) = 1
                AND public.is_chat_conversation_member((storage.foldername(name))[1]));

DROP POLICY IF EXISTS "chat attachments remove" ON storage.objects;
CREATE POLICY "chat attachments remove" ON storage.objects
    FOR DELETE TO authenticated
    USING (bucket_id = 'chatAttachments' AND public.is_chat_conversation_member((storage.foldername(name))[1]));
