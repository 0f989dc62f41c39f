-- Messaging: the chat messages of crews and of support conversations, the in-app notifications, and the
-- support accounts with the contact every user may write to.
--
-- Who may do what:
-- * A chat message is one row; its conversation is named by "conversationId" (see the forms below).
--   The group chat of a cruise is read and written by the cruise's crew (public.is_cruise_member); a direct
--   conversation between two crew members only by those two while both are in that cruise's crew; a support
--   conversation ("cruisesId" 'support') only by its two participants, one of whom is a support account.
--   Nobody writes a message in someone else's name ("senderId" is the caller), and a stored message changes
--   only in its text, edit time, deletion mark and attachment, by its sender; a deletion stays a deletion.
-- * A notification belongs to its recipient ("userId"), who alone reads, marks and deletes it. A user may
--   write a notification for themself (the chat notice names the message's sender), or for another user in
--   their own name ("sharedUserId" is the caller) when the two share a cruise or one of them is a support
--   account; the kinds that only the backend's procedures produce cannot be written for others.
-- * "supportUsers" shows each caller at most their own row; it is kept by the operators, never by clients.
-- The set of conversations a user has not read yet is kept on the device and never reaches the backend.

-- ---------------------------------------------------------------------------------------------- tables

CREATE TABLE IF NOT EXISTS public."supportUsers" (
    id uuid PRIMARY KEY REFERENCES auth.users (id) ON DELETE CASCADE,
    -- The account that support_contact_user_id names first; among several, the oldest.
    "isContact" boolean NOT NULL DEFAULT false,
    created_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS public."chatMessages" (
    id text PRIMARY KEY,
    -- The cruise of a group or crew direct conversation, or 'support'.
    "cruisesId" text NOT NULL,
    scope text NOT NULL CHECK (scope IN ('group', 'direct')),
    -- 'group:<cruise id>', or 'direct:<cruise id or support>:<user id>_<user id>' with the ids ascending.
    "conversationId" text NOT NULL,
    "senderId" text NOT NULL,
    "senderName" text NOT NULL DEFAULT '',
    -- The other participant of a direct conversation; empty in a group conversation.
    "recipientId" text NOT NULL DEFAULT '',
    text text NOT NULL DEFAULT '',
    "imagePath" text NOT NULL DEFAULT '',
    "attachmentPath" text NOT NULL DEFAULT '',
    "attachmentName" text NOT NULL DEFAULT '',
    deleted boolean NOT NULL DEFAULT false,
    "editedAt" timestamptz,
    "createdAt" timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "chatMessages_conversation_idx" ON public."chatMessages" ("conversationId", "createdAt");
CREATE INDEX IF NOT EXISTS "chatMessages_support_sender_idx" ON public."chatMessages" ("senderId")
    WHERE "cruisesId" = 'support';
CREATE INDEX IF NOT EXISTS "chatMessages_support_recipient_idx" ON public."chatMessages" ("recipientId")
    WHERE "cruisesId" = 'support';

CREATE TABLE IF NOT EXISTS public.notifications (
    id text PRIMARY KEY,
    "userId" uuid NOT NULL REFERENCES auth.users (id) ON DELETE CASCADE,
    "sharedUserId" text NOT NULL DEFAULT '',
    "sharedUserName" text NOT NULL DEFAULT '',
    "sharedUserImageUint8ListString" text NOT NULL DEFAULT '',
    "sharedDataId" text NOT NULL DEFAULT '',
    "notificationClass" text NOT NULL DEFAULT 'unknown',
    "messageTitle" text NOT NULL DEFAULT '',
    "messageText" text NOT NULL DEFAULT '',
    "messageAudio" text NOT NULL DEFAULT '',
    read boolean NOT NULL DEFAULT false,
    "notificationPlatformSend" boolean NOT NULL DEFAULT false,
    -- Local time of the sender's device, "dd.MM.yyyy HH:mm:ss".
    "notificationDateTime" text,
    "createTimestamp" timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS "notifications_user_idx" ON public.notifications ("userId", "createTimestamp");

-- ---------------------------------------------------------------------------------------------- who is who

-- The caller is a support account.
CREATE OR REPLACE FUNCTION public.is_supporter() RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL AND EXISTS (SELECT 1 FROM public."supportUsers" WHERE id = auth.uid())
$$;

-- The user of that id (text, as chat rows hold it) is a support account.
CREATE OR REPLACE FUNCTION public.is_support_account(p_user_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT EXISTS (SELECT 1 FROM public."supportUsers" WHERE id::text = p_user_id)
$$;

-- The user of that id is the creator or a crew member of the cruise.
CREATE OR REPLACE FUNCTION public.is_cruise_member_user(p_cruise_id text, p_user_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT EXISTS (
        SELECT 1 FROM public."cruisesData" AS c
        WHERE c.id = p_cruise_id
          AND (c."creatorId"::text = p_user_id
               OR EXISTS (SELECT 1 FROM public."crewData" AS m
                          WHERE m."cruisesId" = c.id AND m."userId"::text = p_user_id)))
$$;

-- The direct conversation id of two users in a scope, ids in ascending byte order (as the application
-- builds it).
CREATE OR REPLACE FUNCTION public.chat_direct_conversation_id(p_scope text, p_a text, p_b text) RETURNS text
    LANGUAGE sql
    IMMUTABLE
    SET search_path = ''
AS $$
    SELECT 'direct:' || p_scope || ':'
           || CASE WHEN p_a COLLATE "C" <= p_b COLLATE "C" THEN p_a || '_' || p_b ELSE p_b || '_' || p_a END
$$;

-- May the caller read a chat row of this cruise, scope and participants?
CREATE OR REPLACE FUNCTION public.chat_message_readable(p_cruises_id text, p_scope text, p_sender_id text,
                                                        p_recipient_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL AND CASE
        WHEN p_cruises_id = 'support' THEN
            auth.uid()::text IN (p_sender_id, p_recipient_id)
        WHEN p_scope = 'group' THEN
            public.is_cruise_member(p_cruises_id)
        ELSE
            auth.uid()::text IN (p_sender_id, p_recipient_id) AND public.is_cruise_member(p_cruises_id)
    END
$$;

-- May the caller send this message? The sender is the caller and the conversation id is the one its kind
-- and participants give; a group message goes to the caller's cruise, a crew direct message to a crew mate
-- of the same cruise, a support message between a user and a support account.
CREATE OR REPLACE FUNCTION public.chat_message_sendable(p_cruises_id text, p_scope text, p_conversation_id text,
                                                        p_sender_id text, p_recipient_id text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL AND p_sender_id = auth.uid()::text AND CASE
        WHEN p_cruises_id = 'support' THEN
            p_scope = 'direct'
            AND p_recipient_id <> p_sender_id
            AND p_recipient_id ~ '^[0-9a-fA-F-]{36}$'
            AND p_conversation_id = public.chat_direct_conversation_id('support', p_sender_id, p_recipient_id)
            AND (public.is_supporter() OR public.is_support_account(p_recipient_id))
        WHEN p_scope = 'group' THEN
            p_recipient_id = ''
            AND p_conversation_id = 'group:' || p_cruises_id
            AND public.is_cruise_member(p_cruises_id)
        ELSE
            p_recipient_id <> p_sender_id
            AND p_conversation_id = public.chat_direct_conversation_id(p_cruises_id, p_sender_id, p_recipient_id)
            AND public.is_cruise_member(p_cruises_id)
            AND public.is_cruise_member_user(p_cruises_id, p_recipient_id)
    END
$$;

-- May the caller write this notification? For themself anything; for another user only in their own name,
-- only when the two share a cruise or one of them is a support account, and never one of the kinds that
-- the backend's procedures alone produce.
CREATE OR REPLACE FUNCTION public.notification_writable(p_user_id uuid, p_shared_user_id text,
                                                        p_notification_class text) RETURNS boolean
    LANGUAGE sql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
    SELECT auth.uid() IS NOT NULL AND (
        p_user_id = auth.uid()
        OR (p_shared_user_id = auth.uid()::text
            AND p_notification_class NOT IN ('supportBroadcast', 'supportAccessRequest', 'supportAccessResponse',
                                             'crewInvitationAccepted')
            AND (public.shares_cruise_with(p_user_id) OR public.is_supporter()
                 OR public.is_support_account(p_user_id::text))))
$$;

REVOKE ALL ON FUNCTION public.is_supporter(), public.is_support_account(text), public.is_cruise_member_user(text, text),
    public.chat_direct_conversation_id(text, text, text), public.chat_message_readable(text, text, text, text),
    public.chat_message_sendable(text, text, text, text, text), public.notification_writable(uuid, text, text)
    FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.is_supporter(), public.is_support_account(text),
    public.is_cruise_member_user(text, text), public.chat_direct_conversation_id(text, text, text),
    public.chat_message_readable(text, text, text, text), public.chat_message_sendable(text, text, text, text, text),
    public.notification_writable(uuid, text, text)
    TO authenticated, service_role;

-- ---------------------------------------------------------------------------------------------- triggers

-- A message keeps what it was sent with; an edit changes the text, a deletion empties text and attachment
-- and cannot be undone.
CREATE OR REPLACE FUNCTION public.chat_messages_keep() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
BEGIN
    IF TG_OP = 'INSERT' THEN
        NEW."createdAt" := now();
        NEW.deleted := false;
        NEW."editedAt" := NULL;
        RETURN NEW;
    END IF;
    NEW."createdAt" := OLD."createdAt";
    IF OLD.deleted THEN
        NEW.deleted := true;
    END IF;
    IF NEW.deleted THEN
        NEW.text := '';
        NEW."attachmentPath" := '';
        NEW."attachmentName" := '';
    END IF;
    RETURN NEW;
END
$$;

DROP TRIGGER IF EXISTS "chatMessages_keep" ON public."chatMessages";
CREATE TRIGGER "chatMessages_keep" BEFORE INSERT OR UPDATE ON public."chatMessages"
    FOR EACH ROW EXECUTE FUNCTION public.chat_messages_keep();

CREATE OR REPLACE FUNCTION public.notifications_stamp() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path = ''
AS $$
BEGIN
    NEW."createTimestamp" := now();
    RETURN NEW;
END
$$;

DROP TRIGGER IF EXISTS notifications_stamp ON public.notifications;
CREATE TRIGGER notifications_stamp BEFORE INSERT ON public.notifications
    FOR EACH ROW EXECUTE FUNCTION public.notifications_stamp();

REVOKE ALL ON FUNCTION public.chat_messages_keep(), public.notifications_stamp() FROM PUBLIC, anon, authenticated;

-- ---------------------------------------------------------------------------------------------- row rules

ALTER TABLE public."supportUsers" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public."chatMessages" ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.notifications ENABLE ROW LEVEL SECURITY;

REVOKE ALL ON public."supportUsers", public."chatMessages", public.notifications FROM PUBLIC, anon, authenticated;
GRANT ALL ON public."supportUsers", public."chatMessages", public.notifications TO service_role;

GRANT SELECT ON public."supportUsers" TO authenticated;
DROP POLICY IF EXISTS "supportUsers select own" ON public."supportUsers";
CREATE POLICY "supportUsers select own" ON public."supportUsers"
    FOR SELECT TO authenticated
    USING (id = auth.uid());

GRANT SELECT ON public."chatMessages" TO authenticated;
GRANT INSERT (id, "cruisesId", scope, "conversationId", "senderId", "senderName", "recipientId", text, "imagePath",
              "attachmentPath", "attachmentName") ON public."chatMessages" TO authenticated;
GRANT UPDATE (text, "editedAt", deleted, "attachmentPath", "attachmentName") ON public."chatMessages" TO authenticated;

DROP POLICY IF EXISTS "chatMessages select participants" ON public."chatMessages";
CREATE POLICY "chatMessages select participants" ON public."chatMessages"
    FOR SELECT TO authenticated
    USING (public.chat_message_readable("cruisesId", scope, "senderId", "recipientId"));

DROP POLICY IF EXISTS "chatMessages insert as sender" ON public."chatMessages";
CREATE POLICY "chatMessages insert as sender" ON public."chatMessages"
    FOR INSERT TO authenticated
    WITH CHECK (public.chat_message_sendable("cruisesId", scope, "conversationId", "senderId", "recipientId"));

DROP POLICY IF EXISTS "chatMessages update own" ON public."chatMessages";
CREATE POLICY "chatMessages update own" ON public."chatMessages"
    FOR UPDATE TO authenticated
    USING ("senderId" = auth.uid()::text
           AND public.chat_message_readable("cruisesId", scope, "senderId", "recipientId"))
    WITH CHECK ("senderId" = auth.uid()::text);

GRANT SELECT, DELETE ON public.notifications TO authenticated;
GRANT INSERT (id, "userId", "sharedUserId", "sharedUserName", "sharedUserImageUint8ListString", "sharedDataId",
              "notificationClass", "messageTitle", "messageText", "messageAudio", read, "notificationPlatformSend",
              "notificationDateTime") ON public.notifications TO authenticated;
GRANT UPDATE (read) ON public.notifications TO authenticated;

DROP POLICY IF EXISTS "notifications select own" ON public.notifications;
CREATE POLICY "notifications select own" ON public.notifications
    FOR SELECT TO authenticated
    USING ("userId" = auth.uid());

DROP POLICY IF EXISTS "notifications insert" ON public.notifications;
CREATE POLICY "notifications insert" ON public.notifications
    FOR INSERT TO authenticated
    WITH CHECK (public.notification_writable("userId", "sharedUserId", "notificationClass"));

DROP POLICY IF EXISTS "notifications update own" ON public.notifications;
CREATE POLICY "notifications update own" ON public.notifications
    FOR UPDATE TO authenticated
    USING ("userId" = auth.uid())
    WITH CHECK ("userId" = auth.uid());

DROP POLICY IF EXISTS "notifications delete own" ON public.notifications;
CREATE POLICY "notifications delete own" ON public.notifications
    FOR DELETE TO authenticated
    USING ("userId" = auth.uid());

-- ---------------------------------------------------------------------------------------------- procedures

-- The support account every user may write to: the contact account, else the oldest; null when there is
-- no support account.
CREATE OR REPLACE FUNCTION public.support_contact_user_id() RETURNS text
    LANGUAGE plpgsql
    STABLE
    SECURITY DEFINER
    SET search_path = ''
AS $$
BEGIN
    IF auth.uid() IS NULL THEN
        RAISE EXCEPTION 'not signed in' USING ERRCODE = '42501';
    END IF;
    RETURN (SELECT id::text FROM public."supportUsers" ORDER BY "isContact" DESC, created_at, id LIMIT 1);
END
$$;

REVOKE ALL ON FUNCTION public.support_contact_user_id() FROM PUBLIC, anon, authenticated;
GRANT EXECUTE ON FUNCTION public.support_contact_user_id() TO authenticated, service_role;

-- ---------------------------------------------------------------------------------------------- realtime

-- New and changed messages and new notifications reach the subscribers that may read them.
DO $$
DECLARE
    target text;
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_publication WHERE pubname = 'supabase_realtime') THEN
        RETURN;
    END IF;
    FOREACH target IN ARRAY ARRAY['chatMessages', 'notifications'] LOOP
        IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_publication_tables
                       WHERE pubname = 'supabase_realtime' AND schemaname = 'public' AND tablename = target) THEN
            EXECUTE format('ALTER PUBLICATION supabase_realtime ADD TABLE public.%I', target);
        END IF;
    END LOOP;
END
$$;
