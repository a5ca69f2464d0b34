package tessarin.updater;

import java.io.File;
import java.io.IOException;

/**
 * The native updater "tessarin-updater" of the updater folder, started once in the background with
 * the launch properties file as its standard input (and "-" as its only argument, which says so):
 * the file is this start's alone, and once the updater holds it open it is deleted, so that no
 * start leaves one behind in the updater folder (LaunchPropertiesFile). Starting a process is the dearest thing a young
 * JVM does (the process classes, their lambdas and a reaper thread pool cost more processor time
 * than the rest of the entry point together), so the background thread starts it a few seconds
 * after the application started, when its own start-up is over; or this object, registered as a
 * shutdown hook, starts it when the JVM ends first. The updater is not waited for: it checks for
 * and installs updates on its own and logs into the master folder's logs folder, so its standard
 * streams go to /dev/null (a pipe on them would keep a shell pipeline of a command-line
 * application open until the updater ended). startOnce is serialised by this object's monitor.
 */
final class NativeUpdater extends Thread {
  static final String PROGRAM = "tessarin-updater";
  /** How long after the application's start the updater is started. */
  static final long START_DELAY_MS = Long.getLong("tessarin.updater.nativeUpdaterDelayMs", 3000L);

  private final File program;
  private final String propertiesPath;
  private boolean started;  // guarded by this

  private NativeUpdater(File program, String propertiesPath) {
    super("tessarin-updater start at exit");
    this.program = program;
    this.propertiesPath = propertiesPath;
  }

  /**
   * The updater of updaterFolder, registered to start when the JVM ends, or null when it is
   * missing or not executable (logged).
   */
  static NativeUpdater arrange(File updaterFolder, String propertiesPath) {
    File program = new File(updaterFolder, PROGRAM);
    if (!program.isFile()) {
      Log.line("no native updater at " + program + ": no update check this time");
      return null;
    }
    if (!program.canExecute()) {
      // Archives carry no modes: an install that did not apply the updater folder's descriptor
      // left the program without its execute bit.
      try {
        ExecutableBits.restore(updaterFolder, Descriptor.read(updaterFolder).executables);
      } catch (IOException e) {
        Log.line("the updater folder's descriptor cannot be used: " + e.getMessage());
      }
    }
    if (!program.canExecute()) {
      Log.line("the native updater " + program + " is not executable: no update check this time");
      return null;
    }
    NativeUpdater updater = new NativeUpdater(program, propertiesPath);
    Runtime.getRuntime().addShutdownHook(updater);
    Log.line("the native updater " + program + " starts in " + START_DELAY_MS
             + " ms or when the application ends");
    return updater;
  }

  /** As the shutdown hook. */
  @Override
  public void run() {
    startOnce();
  }

  synchronized void startOnce() {
    if (started) return;
    started = true;
    ProcessLaunch.prepare();
    File nothing = new File("/dev/null");
    ProcessBuilder builder = new ProcessBuilder(program.getPath(), "-");
    builder.redirectInput(new File(propertiesPath)).redirectOutput(nothing)
        .redirectError(nothing);
    try {
      builder.start();
      Log.line("started the native updater " + program);
    } catch (IOException e) {
      Log.line("cannot start the native updater " + program + ": " + e.getMessage());
    }
    LaunchPropertiesFile.consumed(propertiesPath);
  }
}
