package com.varden.quillpost.client;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;

// Loads the library named by its argument and calls the natives as its standard input asks, one command a
// line ("idleStart 5", "trayStart <folder>|<quit>|<show>|<mute>|<options>", "updatePresence 4 Away",
// "flashWindow 1", "threads", ...). Each result comes back as "= <number>"; callbacks print their own
// lines. "threads" counts the library's threads attached to the VM. Ends at the end of its input.
public class IdleDriver {
    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        Idle idle = new Idle();
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        for (String line; (line = in.readLine()) != null;) {
            String[] words = line.split(" ", 2);
            String rest = words.length > 1 ? words[1] : "";
            int result;
            try {
                result = run(idle, words[0], rest);
            } catch (Throwable e) {
                Idle.report("! " + e);
                continue;
            }
            Idle.report("= " + result);
        }
    }

    static int run(Idle idle, String command, String rest) {
        switch (command) {
            case "idleStart": return idle.idleStart(Integer.parseInt(rest));
            case "idleStop": return idle.idleStop();
            case "isKDE": return idle.isKDE();
            case "trayStart": {
                String[] t = rest.split("\\|", -1);
                return idle.trayStart(t[0], t[1], t[2], t[3], t[4]);
            }
            case "isTrayShowing": return idle.isTrayShowing();
            case "updatePresence": {
                String[] p = rest.split(" ", 2);
                return idle.updatePresence(Integer.parseInt(p[0]), p.length > 1 ? p[1] : "");
            }
            case "getNativeTaskBarSize": return idle.getNativeTaskBarSize();
            case "getNativeTaskBarLocation": return idle.getNativeTaskBarLocation();
            case "flashWindow": return idle.flashWindow(0, rest.equals("1"));
            case "threads": return attachedThreads();
            default: throw new IllegalArgumentException(command);
        }
    }

    // Threads attached from native code without a name get the VM's default "Thread-<n>".
    static int attachedThreads() {
        int count = 0;
        for (Thread t : Thread.getAllStackTraces().keySet())
            if (t.isAlive() && t.getName().startsWith("Thread-")) ++count;
        return count;
    }
}
