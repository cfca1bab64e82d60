/* notify-recorder --record FILE [--lifetime-ms N]
 *
 * A desktop notification server that shows nothing and writes one line per call to the record file:
 *   ready
 *   GetServerInformation
 *   Notify<TAB>app<TAB>summary<TAB>body<TAB>id
 *   CloseNotification<TAB>id
 *   Dismiss<TAB>id
 * Besides the standard interface it offers org.tavro.NotifyRecorder.Dismiss (u id), which closes a
 * notification as if the user had dismissed it (reason 2). It ends on SIGTERM or SIGINT, or by itself
 * after the lifetime (two minutes unless given). */
#include <gio/gio.h>
#include <glib-unix.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* GDBus uses this description for both registered interfaces and checks incoming arguments against
   these signatures before onMethodCall runs, so the g_variant_get formats there can rely on them. */
static const gchar introspection[] =
    "<node>"
    " <interface name='org.freedesktop.Notifications'>"
    "  <method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "  <method name='Notify'>"
    "   <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "   <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "   <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
    "  </method>"
    "  <method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "  <method name='GetServerInformation'>"
    "   <arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "   <arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "  </method>"
    "  <signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "  <signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    " </interface>"
    " <interface name='org.tavro.NotifyRecorder'>"
    "  <method name='Dismiss'><arg type='u' direction='in'/></method>"
    " </interface>"
    "</node>";

/* Set only from --record and points into argv; record reopens it on every call, so it must stay
   valid for the whole run. */
static const char* recordPath = NULL;
/* Starts at 1 because Notify reads a replaces value of 0 as a new notification. */
static guint32 nextId = 1;
static GMainLoop* loop = NULL;

/* Each call opens the file, appends one line and closes it, so the line is on disk before the call
   that caused it is answered. A reader can follow the file while the server runs. If the file
   cannot be opened, the line is dropped silently. */
static void record (const char* line)
{
    FILE* f = fopen (recordPath, "a");

    if (f == NULL)
        return;

    fputs (line, f);
    fputc ('\n', f);
    fclose (f);
}

/* The NULL destination broadcasts the signal. The floating (uu) variant is consumed by the emit
   call. */
static void emitClosed (GDBusConnection* connection, guint32 id, guint32 reason)
{
    g_dbus_connection_emit_signal (connection, NULL, "/org/freedesktop/Notifications",
                                   "org.freedesktop.Notifications", "NotificationClosed",
                                   g_variant_new ("(uu)", id, reason), NULL);
}

/* Both interfaces are registered with this handler, and it dispatches on the method name alone.
   Every recorded call writes its line before replying, so a caller holding the reply can already
   find the line. */
static void onMethodCall (GDBusConnection* connection, const gchar* sender, const gchar* path,
                          const gchar* interface, const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer data)
{
    (void) sender; (void) path; (void) interface; (void) data;

    if (strcmp (method, "GetCapabilities") == 0)
    {
        /* Only body is advertised, and GetCapabilities is answered without a record line. */
        const gchar* caps[] = { "body", NULL };
        g_dbus_method_invocation_return_value (invocation, g_variant_new ("(^as)", caps));
    }
    else if (strcmp (method, "GetServerInformation") == 0)
    {
        record ("GetServerInformation");
        g_dbus_method_invocation_return_value (invocation,
                                               g_variant_new ("(ssss)", "notify-recorder", "tavro", "1.0", "1.2"));
    }
    else if (strcmp (method, "Notify") == 0)
    {
        const gchar *app = NULL, *icon = NULL, *summary = NULL, *body = NULL;
        guint32 replaces = 0;
        gint32 timeout = 0;
        /* &s borrows the strings from parameters, so they need no freeing. The NULL targets for
           @as and @a{sv} make g_variant_get skip the actions and hints. */
        g_variant_get (parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, NULL, NULL, &timeout);

        /* A non-zero replaces id is echoed back and leaves the counter alone. With nextId at 2,
           replaces 7 returns 7; the next new notification still gets 2, and nextId becomes 3. */
        const guint32 id = replaces != 0 ? replaces : nextId++;
        gchar* line = g_strdup_printf ("Notify\t%s\t%s\t%s\t%u", app, summary, body, id);
        record (line);
        g_free (line);
        g_dbus_method_invocation_return_value (invocation, g_variant_new ("(u)", id));
    }
    else if (strcmp (method, "CloseNotification") == 0)
    {
        guint32 id = 0;
        g_variant_get (parameters, "(u)", &id);
        gchar* line = g_strdup_printf ("CloseNotification\t%u", id);
        record (line);
        g_free (line);
        /* The reply is sent before the signal, so the caller's call completes before
           NotificationClosed is emitted. */
        g_dbus_method_invocation_return_value (invocation, NULL);
        /* Reason 3 here and reason 2 in Dismiss let a client tell the two kinds of close apart. */
        emitClosed (connection, id, 3);
    }
    else if (strcmp (method, "Dismiss") == 0)
    {
        guint32 id = 0;
        /* The id is not checked against the ids Notify handed out, so any id produces a line and a
           signal. */
        g_variant_get (parameters, "(u)", &id);
        gchar* line = g_strdup_printf ("Dismiss\t%u", id);
        record (line);
        g_free (line);
        g_dbus_method_invocation_return_value (invocation, NULL);
        emitClosed (connection, id, 2);
    }
    else
    {
        /* Any method name not matched above gets an UnknownMethod D-Bus error that names it. */
        g_dbus_method_invocation_return_error (invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "%s", method);
    }
}

/* Only method calls are handled; the property get and set slots stay NULL. */
static const GDBusInterfaceVTable vtable = { onMethodCall, NULL, NULL, { 0 } };

static void onNameAcquired (GDBusConnection* connection, const gchar* name, gpointer data)
{
    (void) connection; (void) name; (void) data;
    /* The objects are registered before ownership is requested, so once this line appears the
       server can be called. */
    record ("ready");
}

/* With DO_NOT_QUEUE, this runs at once when another server already owns the name. The loop then
   ends and main still returns 0. */
static void onNameLost (GDBusConnection* connection, const gchar* name, gpointer data)
{
    (void) connection; (void) name; (void) data;
    fprintf (stderr, "notify-recorder: could not own the name\n");
    g_main_loop_quit (loop);
}

static gboolean onStop (gpointer data)
{
    (void) data;
    g_main_loop_quit (loop);
    /* The two signal sources and the lifetime timeout share this callback; G_SOURCE_REMOVE drops
       the source that fired. */
    return G_SOURCE_REMOVE;
}

int main (int argc, char** argv)
{
    long lifetimeMs = 120000;

    /* Options are read as flag/value pairs. An unknown flag is skipped together with the word
       after it, a trailing unpaired word is ignored, and a repeated flag keeps its last value. */
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (strcmp (argv[i], "--record") == 0)
            recordPath = argv[i + 1];
        else if (strcmp (argv[i], "--lifetime-ms") == 0)
            lifetimeMs = strtol (argv[i + 1], NULL, 10);
    }

    /* strtol gives 0 for a non-numeric value, so "--lifetime-ms abc" ends here with exit code 2,
       as does a missing --record. */
    if (recordPath == NULL || lifetimeMs <= 0)
    {
        fprintf (stderr, "usage: notify-recorder --record FILE [--lifetime-ms N]\n");
        return 2;
    }

    GError* error = NULL;
    GDBusConnection* connection = g_bus_get_sync (G_BUS_TYPE_SESSION, NULL, &error);

    if (connection == NULL)
    {
        fprintf (stderr, "notify-recorder: %s\n", error->message);
        return 1;
    }

    /* The node info is used by the registrations and is released only after the loop ends. */
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml (introspection, NULL);
    loop = g_main_loop_new (NULL, FALSE);

    /* Every interface in the XML goes on the same path with the same vtable, so the standard
       methods and Dismiss share one object. */
    for (guint i = 0; node->interfaces[i] != NULL; ++i)
        g_dbus_connection_register_object (connection, "/org/freedesktop/Notifications", node->interfaces[i],
                                           &vtable, NULL, NULL, NULL);

    const guint owner = g_bus_own_name_on_connection (connection, "org.freedesktop.Notifications",
                                                      G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, onNameAcquired,
                                                      onNameLost, NULL, NULL);

    g_unix_signal_add (SIGTERM, onStop, NULL);
    g_unix_signal_add (SIGINT, onStop, NULL);
    /* The value is in milliseconds: "--lifetime-ms 5000" quits the loop five seconds after start
       unless a signal comes first. */
    g_timeout_add ((guint) lifetimeMs, onStop, NULL);

    g_main_loop_run (loop);

    /* The name is released before the connection is dropped. */
    g_bus_unown_name (owner);
    g_dbus_node_info_unref (node);
    g_object_unref (connection);
    g_main_loop_unref (loop);
    return 0;
}
