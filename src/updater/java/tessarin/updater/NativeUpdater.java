package tessarin.updater;

import java.io.File;
import java.io.IOException;

/**
 * Starts the native updater "tessarin-updater" of the updater folder in the background, with the
 * launch properties file as its only argument, on a thread of its own so that the application's
 * start never waits for it. The updater is not waited for: it checks for and installs updates on
 * its own and logs into the master folder's logs folder, so its standard streams go to /dev/null
 * (a pipe on them would keep a shell pipeline of a command-line application open until the
 * updater ended). A shutdown hook lets the start finish when the application ends the JVM at
 * once. Started from the main thread; runs on its own.
 */
final class NativeUpdater extends Thread {
  static final String PROGRAM = "tessarin-updater";
  private static final long LONGEST_EXIT_WAIT_MS = 2000;

  private final File program;
  private final String propertiesPath;
  private final NativeUpdater starter;  // for the shutdown hook: the start it waits for

  private NativeUpdater(File program, String propertiesPath, NativeUpdater starter) {
    super(starter == null ? "tessarin-updater start" : "tessarin-updater start wait");
    this.program = program;
    this.propertiesPath = propertiesPath;
    this.starter = starter;
  }

  /** Starts the updater of updaterFolder unless it is missing or not executable (logged). */
  static void startInBackground(File updaterFolder, String propertiesPath) {
    File program = new File(updaterFolder, PROGRAM);
    if (!program.isFile()) {
      Log.line("no native updater at " + program + ": no update check this time");
      return;
    }
    if (!program.canExecute()) {
      Log.line("the native updater " + program + " is not executable: no update check this time");
      return;
    }
    NativeUpdater start = new NativeUpdater(program, propertiesPath, null);
    start.start();
    Runtime.getRuntime().addShutdownHook(new NativeUpdater(null, null, start));
  }

  @Override
  public void run() {
    if (starter != null) {
      try {
        starter.join(LONGEST_EXIT_WAIT_MS);
      } catch (InterruptedException e) {
        // the JVM is ending either way
      }
      return;
    }
    File nothing = new File("/dev/null");
    ProcessBuilder builder = new ProcessBuilder(program.getPath(), propertiesPath);
    builder.redirectInput(nothing).redirectOutput(nothing).redirectError(nothing);
    try {
      builder.start();
      Log.line("started the native updater " + program + " in the background");
    } catch (IOException e) {
      Log.line("cannot start the native updater " + program + ": " + e.getMessage());
    }
  }
}
