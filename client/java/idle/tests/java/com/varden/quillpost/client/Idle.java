package com.varden.quillpost.client;

// The Java side of libidle for the tests: the native methods, and callbacks that print what they receive
// as one line each on standard output.
public class Idle {
    public native int idleStart(int minutes);
    public native int idleStop();
    public native int isKDE();
    public native int trayStart(String iconFolder, String quit, String show, String mute, String options);
    public native int isTrayShowing();
    public native int updatePresence(int status, String text);
    public native int getNativeTaskBarSize();
    public native int getNativeTaskBarLocation();
    public native int flashWindow(int window, boolean on);

    static void report(String line) {
        synchronized (System.out) {
            System.out.println(line);
            System.out.flush();
        }
    }

    public void onIdle(int state) { report("onIdle " + state); }
    public void onMute(int muted) { report("onMute " + muted); }
    public void onQuit() { report("onQuit"); }
    public void onOptions() { report("onOptions"); }
    public void onShow() { report("onShow"); }
    public void onToggleShow() { report("onToggleShow"); }
    public void onFlashClick() { report("onFlashClick"); }
}
