package tessarin.updater;

import java.io.File;
import java.io.IOException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Set;

/**
 * The reference updater's entry point, the main class the launcher starts on the private JRE with
 * the launch properties file as its first argument. It starts the newest intact application
 * version that is not marked bad, holding a shared in-use lock on its folder, and falls back to the
 * previous one when a version that never started well fails at once (see VersionMarks); its
 * background thread holds the updater and JRE folders in use and starts the native updater. Main
 * thread.
 */
public final class Main {
  // The locks live as long as the JVM: a lock that was collected would be released. Guarded by
  // itself (the background thread adds the updater's and the JRE's).
  private static final List<InUseLock> HELD = new ArrayList<InUseLock>();

  /** tryStart's results besides a start: the version was skipped, or it failed at once. */
  private static final int SKIPPED = -1;
  private static final int FELL_THROUGH = -2;
  private static final int STARTED_HERE = -3;

  private final File master;
  private final String appName;
  private final LaunchArguments arguments;
  private final VersionMarks marks;
  private final Background background;
  private String fallbackReason;  // why the previous version was given up, for the next start
  private ApplicationClassLoader systemLoader;  // set once claimed for a version in this JVM
  private Failure lastFailure;  // the newest version that failed at once in this start

  private Main(File master, String appName, LaunchArguments arguments, VersionMarks marks,
               Background background) {
    this.master = master;
    this.appName = appName;
    this.arguments = arguments;
    this.marks = marks;
    this.background = background;
  }

  public static void main(String[] args) throws Throwable {
    Log.start();
    if (args.length == 0) {
      System.err.println("usage: tessarin.updater.Main <launch properties file> [arguments...]");
      System.exit(2);
    }
    LaunchProperties props = null;
    try {
      props = LaunchProperties.read(new File(args[0]));
    } catch (IOException e) {
      Log.line("cannot read the launch properties file " + args[0] + ": " + e.getMessage());
      System.exit(1);
    }
    String appDir = props.get("tsstat_app_dir");
    String appName = props.get("tsstat_app_name");
    if (appDir == null || appDir.isEmpty() || appName == null || appName.isEmpty()) {
      Log.line("the launch properties file " + args[0] + " names no app_dir or app_name");
      System.exit(1);
    }
    File updaterFolder = new File(appDir).getAbsoluteFile();
    File master = updaterFolder.getParentFile();
    // First, so that its work (and the file-locking classes it loads) runs beside the rest.
    Background background = new Background(updaterFolder, master, args[0]);
    background.start();

    LaunchArguments arguments =
        LaunchArguments.of(args, LaunchArguments.extraArgumentCount(updaterFolder), props);
    Log.line("application " + appName + " in " + master + ", arguments "
             + Arrays.toString(arguments.application) + (arguments.silent ? ", silent" : "")
             + (arguments.repair ? ", repair" : "") + (arguments.reinstall ? ", reinstall" : ""));

    VersionMarks marks = VersionMarks.load(master);
    if (arguments.repair || arguments.reinstall) {
      Set<Integer> cleared = marks.clearBad(arguments.repair ? "repair" : "reinstall");
      if (!cleared.isEmpty()) Log.line("versions " + cleared + " will be tried again");
    }
    new Main(master, appName, arguments, marks, background).startNewestGood();
    Log.line("the application's main returned");
  }

  private void startNewestGood() throws Throwable {
    List<VersionFolders.Candidate> candidates = VersionFolders.newestFirst(master, appName);
    VersionFolders.Candidate newestBad = null;
    boolean tried = false;
    for (VersionFolders.Candidate candidate : candidates) {
      if (marks.isBad(candidate.version)) {
        Log.line("skipping " + candidate.name + ": marked bad " + hours(marks.badMarkAge(
                 candidate.version)) + " ago (it failed at once on two separate starts and never "
                 + "started well; a bad mark is tried again once it is a day old)");
        if (newestBad == null) newestBad = candidate;
        continue;
      }
      if (marks.isRetryDue(candidate.version)) {
        Log.line("trying " + candidate.name + " again: it was marked bad "
                 + hours(marks.badMarkAge(candidate.version)) + " ago, and a bad mark is tried "
                 + "again once a day");
      }
      int result = tryStart(candidate, false);
      if (result == STARTED_HERE) return;
      if (result >= 0) System.exit(result);
      if (result == FELL_THROUGH) tried = true;
    }
    if (!tried && newestBad != null) {
      // Better than starting nothing.
      Log.line("every intact version is marked bad: trying the newest, " + newestBad.name
               + ", again");
      int result = tryStart(newestBad, true);
      if (result == STARTED_HERE) return;
      if (result >= 0) System.exit(result);
    }
    String message = candidates.isEmpty()
        ? "No version of " + appName + " is installed in " + master + "."
        : "No version of " + appName + " in " + master + " could be started"
          + (fallbackReason != null ? " (the last: " + fallbackReason + ")." : ".");
    Log.line(message);
    FailureWindow.show(appName, message, arguments.silent);
    System.exit(1);
  }

  /**
   * Starts one version. Returns STARTED_HERE when it runs in this JVM, a child JVM's exit status
   * when it ran in one, SKIPPED when it cannot be started from its folder, and FELL_THROUGH when
   * it failed at once and was marked bad, so that the next older version is to be tried.
   */
  private int tryStart(VersionFolders.Candidate candidate, boolean lastResort) throws Throwable {
    if (!candidate.folder.isDirectory()) {
      Log.line("skipping " + candidate.name + ": not a folder");
      return SKIPPED;
    }
    InUseLock lock = InUseLock.tryShared(candidate.folder);
    if (lock.state == InUseLock.BEING_REMOVED) {
      Log.line("skipping " + candidate.name + ": " + lock.describe());
      return SKIPPED;
    }
    Descriptor descriptor;
    try {
      descriptor = Descriptor.read(candidate.folder);
      requireStartable(candidate.folder, descriptor);
    } catch (IOException e) {
      Log.line("skipping " + candidate.name + ": not intact: " + e.getMessage());
      lock.release();
      return SKIPPED;
    }
    hold(lock);
    if (!descriptor.executables.isEmpty()) {
      ExecutableBits.restore(candidate.folder, descriptor.executables);
    }
    String childWhy = whyAChildJvm(descriptor);
    boolean child = childWhy != null;
    Log.line("starting " + candidate.name
             + (child ? " in a child JVM (" + childWhy + ")" : " in this JVM")
             + (fallbackReason != null ? " instead (" + fallbackReason + ")" : "")
             + (marks.isGood(candidate.version) ? ", a version that started well before" : ""));
    ApplicationRun run = new ApplicationRun(candidate, marks, background);
    int outcome = child ? run.runChild(descriptor, arguments.application)
                        : run.runHere(descriptor, arguments.application, systemLoader);
    if (outcome == ApplicationRun.STARTED_WELL) {
      if (!child) return STARTED_HERE;
      Log.line(candidate.name + " ended with status " + run.exitStatus());
      return run.exitStatus();
    }
    if (outcome == ApplicationRun.FAILED_LATER) throw run.failure();
    // Failed at once.
    boolean sameText = lastFailure != null && run.failureText().equals(lastFailure.text);
    if (lastFailure != null && (sameText || marks.isGood(candidate.version))) {
      // An older version failing at once too, alike or after having started well before, points
      // at what they share (the display, the JRE, the disk), not at the newer version. A child
      // JVM's failure and a failure in this JVM read differently, hence the second test.
      marks.clear(lastFailure.version, "the older version " + candidate.name
                                           + " failed at once too: the environment is at fault");
      Log.line(candidate.name + " failed at once too (" + run.failureText() + ")"
               + (sameText ? ", the same way as " + lastFailure.name
                           : ", though it has started well before")
               + ": the environment is at fault, not " + lastFailure.name + ", whose mark is "
               + "cleared; nothing older is tried");
      if (run.failure() != null && !child) throw run.failure();
      return child && run.exitStatus() != 0 ? run.exitStatus() : 1;
    }
    if (marks.isGood(candidate.version) || lastResort) {
      Log.line(candidate.name + " failed at once (" + run.failureText() + ")"
               + (lastResort ? "" : ", but it has started well before: not marked bad"));
      if (run.failure() != null && !child) throw run.failure();
      return child && run.exitStatus() != 0 ? run.exitStatus() : 1;
    }
    if (run.failure() != null) run.failure().printStackTrace();
    int marked = marks.recordFailure(candidate.version, run.failureText());
    String where = marks.recordFile() != null ? " in " + marks.recordFile() : " for this run";
    if (marked == VersionMarks.FIRST_FAILURE) {
      Log.line(candidate.name + " failed at once (" + run.failureText() + "): a first failure, "
               + "recorded" + where + " but not marked bad (a version is marked bad when it "
               + "fails at once on two separate starts); tried again at the next start");
    } else if (marked == VersionMarks.MARKED_BAD) {
      Log.line(candidate.name + " failed at once (" + run.failureText() + ") on a second "
               + "start: marked bad" + where);
    } else {
      Log.line(candidate.name + " failed at once (" + run.failureText() + ") on its daily "
               + "retry: marked bad for another day" + where);
    }
    lastFailure = new Failure(candidate, run.failureText());
    fallbackReason = candidate.name + " failed at once: " + run.failureText();
    release(lock);
    return FELL_THROUGH;
  }

  /** "3 hours" and the like, for the log. */
  private static String hours(long ms) {
    long hours = ms / 3600000L;
    if (hours >= 1) return hours + (hours == 1 ? " hour" : " hours");
    long minutes = ms / 60000L;
    return minutes + (minutes == 1 ? " minute" : " minutes");
  }

  /** The last version that failed at once in this start, and how. */
  private static final class Failure {
    final int version;
    final String name;
    final String text;

    Failure(VersionFolders.Candidate candidate, String text) {
      this.version = candidate.version;
      this.name = candidate.name;
      this.text = text;
    }
  }

  /**
   * Why this version cannot run in this JVM as "java -cp" would run it, or null when it can (and
   * then the system class loader is claimed for it).
   */
  private String whyAChildJvm(Descriptor descriptor) {
    if (!descriptor.jvmOptions.isEmpty()) return "its descriptor names JVM options";
    if (systemLoader == null) {
      systemLoader = ApplicationClassLoader.ofThisJvm();
      if (systemLoader == null) {
        return "this JVM was not started with the entry point's system class loader";
      }
      if (systemLoader.claim()) return null;
    }
    return "an earlier version's classes are loaded in this JVM";
  }

  private static void requireStartable(File folder, Descriptor descriptor) throws IOException {
    if (descriptor.mainClass.isEmpty()) throw new IOException("its descriptor names no main_class");
    if (descriptor.classPath.isEmpty()) throw new IOException("its descriptor names no class_path");
    for (String element : descriptor.classPath) {
      if (!new File(folder, element).exists()) {
        throw new IOException("its class path element " + element + " is missing");
      }
    }
  }

  /** Keeps a held lock until the JVM ends (main and background thread). */
  static void hold(InUseLock lock) {
    Log.line(lock.describe());
    if (lock.state != InUseLock.HELD) return;
    synchronized (HELD) {
      HELD.add(lock);
    }
  }

  private static void release(InUseLock lock) {
    synchronized (HELD) {
      HELD.remove(lock);
    }
    lock.release();
  }
}
