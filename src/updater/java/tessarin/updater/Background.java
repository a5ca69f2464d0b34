package tessarin.updater;

import java.io.File;
import java.io.IOException;

/**
 * The entry point's one background thread, so that the application's start waits only for what
 * it needs: it takes the shared in-use locks on the updater folder and the JRE folder, starts the
 * native updater a few seconds after the application started, and closes the start window of the
 * application run in progress (a run still going when its window closes started well). A daemon:
 * the JVM's end does not wait for it. Shares the run and the deadlines with the main thread under
 * this object's monitor.
 */
final class Background extends Thread {
  private final File updaterFolder;
  private final File master;
  private final String propertiesPath;
  private ApplicationRun run;      // guarded by this: the run whose start window is open
  private long windowEnd;          // guarded by this: System.nanoTime() when it closes
  private long nativeUpdaterAt;    // guarded by this: when to start the native updater

  Background(File updaterFolder, File master, String propertiesPath) {
    super("tessarin background");
    setDaemon(true);
    this.updaterFolder = updaterFolder;
    this.master = master;
    this.propertiesPath = propertiesPath;
  }

  /** Opens the start window of run, which starts now. */
  synchronized void watch(ApplicationRun run) {
    this.run = run;
    windowEnd = System.nanoTime() + ApplicationRun.START_WINDOW_MS * 1000000L;
    notifyAll();
  }

  @Override
  public void run() {
    Main.hold(InUseLock.tryShared(updaterFolder));
    String javaHome = System.getProperty("java.home");
    File jreFolder = VersionFolders.containing(canonical(master), canonical(new File(javaHome)));
    if (jreFolder != null) {
      Main.hold(InUseLock.tryShared(jreFolder));
    } else {
      Log.line("the JRE " + javaHome + " is not installed in the master folder: not locked");
    }
    NativeUpdater updater = NativeUpdater.arrange(updaterFolder, propertiesPath);
    // Read by the main thread before this thread began; with no native updater to hand it to, no
    // one needs it any more.
    if (updater == null) LaunchPropertiesFile.consumed(propertiesPath);
    synchronized (this) {
      nativeUpdaterAt = System.nanoTime() + NativeUpdater.START_DELAY_MS * 1000000L;
    }
    try {
      while (true) {
        ApplicationRun closing = null;
        boolean startUpdater = false;
        synchronized (this) {
          long now = System.nanoTime();
          long next = Long.MAX_VALUE;
          if (updater != null) {
            if (now - nativeUpdaterAt >= 0) startUpdater = true;
            else next = nativeUpdaterAt;
          }
          if (run != null) {
            if (now - windowEnd >= 0) {
              closing = run;
              run = null;
            } else if (next == Long.MAX_VALUE || windowEnd - next < 0) {
              next = windowEnd;
            }
          }
          if (!startUpdater && closing == null) {
            if (next == Long.MAX_VALUE) {
              wait();
            } else {
              wait(Math.max(1, (next - now) / 1000000L));
            }
            continue;
          }
        }
        if (closing != null) closing.windowClosed();
        if (startUpdater) {
          updater.startOnce();
          updater = null;
        }
      }
    } catch (InterruptedException e) {
      // nothing interrupts this thread
    }
  }

  private static File canonical(File file) {
    try {
      return file.getCanonicalFile();
    } catch (IOException e) {
      return file.getAbsoluteFile();
    }
  }
}
