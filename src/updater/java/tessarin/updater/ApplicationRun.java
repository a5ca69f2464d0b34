package tessarin.updater;

import java.io.File;
import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * One start of one application version: in this JVM (its class path served by the system class
 * loader, its main class's main called on a thread that names its windows) or in a child JVM on
 * the same JRE that this one waits for (when its descriptor names JVM options, or this JVM cannot
 * serve it as "java -cp" would). Either way the start is judged within a start window of a
 * few seconds: a main that throws or a child that exits non-zero within it failed at once; a
 * version that returned, exited with 0 or is still running when the window closes started well.
 * Main thread (the application's main on its own thread, which the main thread waits for);
 * windowClosed() comes from the background thread.
 */
final class ApplicationRun {
  /** How long a start may take to fail before it counts as a good start. */
  static final long START_WINDOW_MS = Long.getLong("tessarin.updater.startWindowMs", 5000L);

  /** The version started well (it may still be running in this JVM). */
  static final int STARTED_WELL = 0;
  /** It failed within the start window; failure() says how. */
  static final int FAILED_AT_ONCE = 1;
  /** It failed after the start window: the failure is the application's own, no fallback. */
  static final int FAILED_LATER = 2;

  private final VersionFolders.Candidate version;
  private final VersionMarks marks;
  private final Background background;
  private final Object windowLock = new Object();
  private boolean finished;  // guarded by windowLock: the start is judged
  private boolean windowClosed;  // guarded by windowLock
  private long startedAt;
  private Throwable failure;
  private String failureText;
  private int exitStatus;

  ApplicationRun(VersionFolders.Candidate version, VersionMarks marks, Background background) {
    this.version = version;
    this.marks = marks;
    this.background = background;
  }

  /** The application's exception (same JVM) or null. */
  Throwable failure() {
    return failure;
  }

  /** What went wrong, for the log and the record. */
  String failureText() {
    return failureText;
  }

  /** The child JVM's exit status. */
  int exitStatus() {
    return exitStatus;
  }

  /**
   * Runs the version in this JVM with its class path served by the system class loader (claimed
   * by the caller) and its main on a thread that gives the application's windows its name.
   */
  int runHere(final Descriptor descriptor, final String[] args,
              final ApplicationClassLoader system) {
    List<File> elements = new ArrayList<File>();
    StringBuilder classPath = new StringBuilder();
    for (String element : descriptor.classPath) {
      File file = new File(version.folder, element);
      elements.add(file);
      if (classPath.length() > 0) classPath.append(File.pathSeparatorChar);
      classPath.append(file.getPath());
    }
    try {
      system.serve(elements);
    } catch (IOException e) {
      return failedAtOnce(e, "its class path cannot be used: " + e);
    }
    // What the application finds about itself is what "java -cp <class path> <main> <args>"
    // would show.
    System.setProperty("java.class.path", classPath.toString());
    StringBuilder command = new StringBuilder(descriptor.mainClass);
    for (String arg : args) command.append(' ').append(arg);
    System.setProperty("sun.java.command", command.toString());
    Thread.currentThread().setContextClassLoader(system);
    String windowClass = descriptor.wmClass.isEmpty() ? descriptor.mainClass : descriptor.wmClass;
    final int[] outcome = new int[1];
    Runnable task = new Runnable() {
      @Override
      public void run() {
        outcome[0] = callMain(descriptor, args, system);
      }
    };
    Thread thread = WindowClassThread.create(windowClass, task);
    if (thread == null) {
      task.run();
      return outcome[0];
    }
    thread.setContextClassLoader(system);
    thread.start();
    boolean interrupted = false;
    while (true) {
      try {
        thread.join();
        break;
      } catch (InterruptedException e) {
        interrupted = true;
      }
    }
    if (interrupted) Thread.currentThread().interrupt();
    return outcome[0];
  }

  private int callMain(Descriptor descriptor, String[] args, ClassLoader loader) {
    startedAt = System.nanoTime();
    background.watch(this);
    Method main;
    try {
      Class<?> mainClass = Class.forName(descriptor.mainClass, true, loader);
      main = mainClass.getMethod("main", String[].class);
      if (!Modifier.isStatic(main.getModifiers())) {
        return failedAtOnce(null, descriptor.mainClass + ".main is not static");
      }
      main.setAccessible(true);  // a public main in a class that is not public
    } catch (ClassNotFoundException e) {
      return failedAtOnce(e, "its main class " + descriptor.mainClass + " is not on its class path");
    } catch (NoSuchMethodException e) {
      return failedAtOnce(e, descriptor.mainClass + " has no main(String[])");
    } catch (LinkageError e) {
      return failedAtOnce(e, "its main class cannot be loaded: " + e);
    } catch (RuntimeException e) {
      return failedAtOnce(e, "its main class cannot be loaded: " + e);
    }
    try {
      main.invoke(null, (Object) args);
    } catch (InvocationTargetException e) {
      Throwable cause = e.getCause() != null ? e.getCause() : e;
      return judge(cause, "its main threw " + cause);
    } catch (IllegalAccessException e) {
      return failedAtOnce(e, descriptor.mainClass + ".main cannot be called: " + e);
    }
    return judge(null, "its main returned");
  }

  int runChild(Descriptor descriptor, String[] args) {
    List<String> command = new ArrayList<String>();
    command.add(javaProgram());
    command.addAll(descriptor.jvmOptions);
    if (!descriptor.classPath.isEmpty()) {
      StringBuilder classPath = new StringBuilder();
      for (String element : descriptor.classPath) {
        if (classPath.length() > 0) classPath.append(File.pathSeparatorChar);
        classPath.append(new File(version.folder, element).getPath());
      }
      command.add("-cp");
      command.add(classPath.toString());
    }
    command.add(descriptor.mainClass);
    for (String arg : args) command.add(arg);
    final Process child;
    ProcessLaunch.prepare();
    try {
      child = new ProcessBuilder(command).inheritIO().start();
    } catch (IOException e) {
      return failedAtOnce(e, "its JVM cannot be started: " + e.getMessage());
    }
    // A JVM told to end (SIGTERM, SIGINT) ends the application's JVM too.
    Runtime.getRuntime().addShutdownHook(new Thread("tessarin child stop") {
      @Override
      public void run() {
        child.destroy();
      }
    });
    Log.line("started " + version.name + " in a child JVM: " + command);
    try {
      if (child.waitFor(START_WINDOW_MS, TimeUnit.MILLISECONDS)) {
        exitStatus = child.exitValue();
        if (exitStatus == 0) return judge(null, "its JVM exited with status 0");
        return failedAtOnce(null, "its JVM exited with status " + exitStatus + " at once");
      }
      markGood("running after " + START_WINDOW_MS + " ms in a child JVM");
      exitStatus = child.waitFor();
    } catch (InterruptedException e) {
      exitStatus = 1;
    }
    return STARTED_WELL;
  }

  /** The start window closed (the background thread's call): a run still going started well. */
  void windowClosed() {
    synchronized (windowLock) {
      windowClosed = true;
      if (finished) return;
    }
    markGood("running after " + START_WINDOW_MS + " ms in the same JVM");
  }

  /** A start that ended: thrown null is a good end, text then the note for the record. */
  private int judge(Throwable thrown, String text) {
    boolean late;
    synchronized (windowLock) {
      finished = true;
      // The background thread may not have come round yet when the window has passed.
      late = windowClosed || System.nanoTime() - startedAt >= START_WINDOW_MS * 1000000L;
    }
    if (thrown == null) {
      markGood(text);
      return STARTED_WELL;
    }
    failure = thrown;
    failureText = text;
    if (!late) return FAILED_AT_ONCE;
    markGood("running after " + START_WINDOW_MS + " ms in the same JVM");
    return FAILED_LATER;
  }

  private int failedAtOnce(Throwable thrown, String text) {
    synchronized (windowLock) {
      finished = true;
    }
    failure = thrown;
    failureText = text;
    return FAILED_AT_ONCE;
  }

  private void markGood(String note) {
    if (!marks.isGood(version.version)) {
      marks.markGood(version.version, note);
      Log.line(version.name + " started well (" + note + ")");
    }
  }

  /**
   * The program this JVM runs as: the launcher starts the JRE's copy of java named after the
   * application, and a child started the same way carries the same name.
   */
  private static String javaProgram() {
    File home = new File(System.getProperty("java.home"));
    try {
      File self = Files.readSymbolicLink(Paths.get("/proc/self/exe")).toFile();
      if (self.isFile() && self.canExecute()) return self.getPath();
    } catch (IOException e) {
      // no /proc: the JRE's own java
    } catch (UnsupportedOperationException e) {
      // likewise
    }
    return new File(new File(home, "bin"), "java").getPath();
  }
}
