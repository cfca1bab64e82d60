/*
 * Runs a private D-Bus session daemon for toast tests and, on request, a recording notification
 * server on it. It gives tests the recorded lines and a way to close a notification. The
 * constructor writes a bus config that listens on a socket in the given folder, starts dbus-daemon
 * with its stdout on a pipe, and reads the address it prints; isValid reports whether both steps
 * worked. startRecorder needs a valid bus, because the recorder gets the address through its
 * environment. lines and linesStartingWith read the record file the recorder writes, dismiss calls
 * the recorder over the same bus, and the destructor stops both processes.
 */
#pragma once

// A private D-Bus session for toast tests: a dbus-daemon of our own (no service activation, so no real
// notification server can turn up) and, on request, the recording notification server of
// tools/notify-recorder.
#include <juce_core/juce_core.h>

#include <gio/gio.h>

#include "support/Process.h"

#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace toasttest
{
// Starts a program with this process's environment, the given variables first.
inline pid_t spawn (const std::vector<std::string>& args, int stdoutFd, const std::vector<std::string>& extraEnv)
{
    // The extra variables are placed ahead of the inherited ones in the list passed to the child.
    auto env = extraEnv;
    const auto inherited = tavrotest::currentEnvironment();
    env.insert (env.end(), inherited.begin(), inherited.end());

    tavrotest::Redirections io;
    io.stdoutFd = stdoutFd;
    return tavrotest::startProcess (args, env, io);
}

class PrivateBus
{
public:
    explicit PrivateBus (const juce::File& folder) : dir (folder)
    {
        dir.createDirectory();
        const auto config = dir.getChildFile ("bus.conf");
        // The policy lets any client send anywhere, eavesdrop and own any name, so the recorder
        // can take the notification name on this bus.
        config.replaceWithText (
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:path=" + dir.getChildFile ("bus").getFullPathName() + "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");

        int fds[2];

        // If the pipe cannot be made, daemonPid stays -1 and address stays empty, so isValid is
        // false.
        if (::pipe2 (fds, O_CLOEXEC) != 0)
            return;

        // --print-address=1 writes to fd 1, which spawn points at the pipe's write end. The parent
        // closes its own copy right after, so that a daemon that dies makes read return 0 instead
        // of blocking.
        daemonPid = spawn ({ "/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--print-address=1",
                             "--config-file=" + config.getFullPathName().toStdString() },
                           fds[1], {});
        ::close (fds[1]);

        // The daemon prints its address once it listens.
        std::string line;
        pollfd p { fds[0], POLLIN, 0 };

        // Reads one byte at a time up to the first newline, with up to 30 seconds of poll per
        // byte. A timeout, an error or end of file stops the loop with whatever was read so far.
        while (daemonPid > 0 && ::poll (&p, 1, 30000) > 0)
        {
            char c = 0;

            if (::read (fds[0], &c, 1) != 1 || c == '\n')
                break;

            line += c;
        }

        ::close (fds[0]);
        // If nothing was read, address stays empty and isValid reports failure.
        address = juce::String (line);
    }

    ~PrivateBus()
    {
        tavrotest::stopProcess (recorderPid);
        tavrotest::stopProcess (daemonPid);
    }

    bool isValid() const { return daemonPid > 0 && address.isNotEmpty(); }

    // Starts the recording server and waits until it owns the notification name.
    bool startRecorder()
    {
        record = dir.getChildFile ("record.txt");
        const auto program = juce::String (TAVRO_BINARY_DIR) + "/tools/notify-recorder/notify-recorder";
        recorderPid = spawn ({ program.toStdString(), "--record", record.getFullPathName().toStdString(),
                               "--lifetime-ms", "240000" },
                             -1, { "DBUS_SESSION_BUS_ADDRESS=" + address.toStdString() });

        // Checks the record file every 10 ms, up to 3000 times (about 30 seconds). It gives false
        // if "ready" never appears or the spawn failed.
        for (int i = 0; i < 3000 && recorderPid > 0; ++i)
        {
            // StringArray::contains matches whole entries, so only a line that is exactly "ready"
            // counts.
            if (lines().contains ("ready"))
                return true;

            juce::Thread::sleep (10);
        }

        return false;
    }

    juce::StringArray lines() const
    {
        juce::StringArray result;
        // Before startRecorder, record is a default File, so this gives an empty array.
        result.addLines (record.loadFileAsString());
        // Drops blank lines, including the empty one after a final newline, so counts match
        // recorded events.
        result.removeEmptyStrings();
        return result;
    }

    juce::StringArray linesStartingWith (const juce::String& prefix) const
    {
        juce::StringArray result;

        for (auto& l : lines())
            if (l.startsWith (prefix))
                result.add (l);

        return result;
    }

    // Closes a notification as the user would.
    bool dismiss (juce::int64 id)
    {
        GError* error = nullptr;
        // Opens a fresh connection to this bus on each call, independent of whatever
        // DBUS_SESSION_BUS_ADDRESS currently holds.
        auto* connection = g_dbus_connection_new_for_address_sync (
            address.toRawUTF8(),
            (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                    | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);

        if (connection == nullptr)
        {
            g_clear_error (&error);
            return false;
        }

        // Calls the recorder's own Dismiss method; the id is narrowed to 32 bits, the width of
        // notification ids.
        auto* reply = g_dbus_connection_call_sync (connection, "org.freedesktop.Notifications",
                                                   "/org/freedesktop/Notifications", "org.tavro.NotifyRecorder",
                                                   "Dismiss", g_variant_new ("(u)", (guint32) id), nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
        // Success only means a reply came back. On this path the error is cleared and the
        // connection is closed and released.
        const bool ok = reply != nullptr;

        if (reply != nullptr)
            g_variant_unref (reply);

        g_clear_error (&error);
        g_dbus_connection_close_sync (connection, nullptr, nullptr);
        g_object_unref (connection);
        return ok;
    }

    juce::String address;

private:
    juce::File dir, record;
    pid_t daemonPid = -1, recorderPid = -1;
};
} // namespace toasttest
