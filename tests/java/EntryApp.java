// The application the entry point tests install in their hand-made master folders. What it does
// comes from the "behaviour" resource in its class path folder conf/: "<version> <action>", the
// action one of "ok", "throw", "env" (throws what any version would throw without a display),
// "exit <status>", "sleep-exit <milliseconds> <status>" or "wait"
// (until the file "<report>.release" appears). Every run first appends one line to the file named
// by the environment variable ENTRY_APP_REPORT: its version, the JVM's command (which tells the
// entry point's JVM from a child JVM), the system property entry.test, whether the entry point's
// classes and the system class loader serve it as under "java -cp", its thread's name, the class
// at the bottom of its thread's stack (what the JDK names the application's windows after), and
// its arguments.
package entrytest;

import java.io.File;
import java.io.FileOutputStream;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;

public final class EntryApp {
  public static void main(String[] args) throws Exception {
    String[] behaviour = readBehaviour().trim().split(" ");
    StringBuilder line = new StringBuilder();
    line.append("version=").append(behaviour[0]);
    line.append("\tcommand=").append(System.getProperty("sun.java.command"));
    line.append("\tproperty=").append(System.getProperty("entry.test"));
    line.append("\tentry_point_jvm=").append(inEntryPointJvm());
    line.append("\tloader_sees_entry_point=").append(canSee("tessarin.updater.VersionMarks"));
    line.append("\tsystem_loader_serves_it=")
        .append(ClassLoader.getSystemClassLoader().loadClass(EntryApp.class.getName())
                == EntryApp.class);
    line.append("\tthread=").append(Thread.currentThread().getName());
    StackTraceElement[] stack = new Throwable().getStackTrace();
    line.append("\tstack_bottom=").append(stack[stack.length - 1].getClassName());
    for (String arg : args) line.append("\targ=").append(arg);
    line.append('\n');
    String report = System.getenv("ENTRY_APP_REPORT");
    try (FileOutputStream out = new FileOutputStream(report, true)) {
      out.write(line.toString().getBytes(StandardCharsets.UTF_8));
    }
    String action = behaviour[1];
    if (action.equals("throw")) throw new IllegalStateException("version " + behaviour[0] + " fails");
    if (action.equals("env")) throw new IllegalStateException("the display is unreachable");
    if (action.equals("exit")) System.exit(Integer.parseInt(behaviour[2]));
    if (action.equals("sleep-exit")) {
      Thread.sleep(Long.parseLong(behaviour[2]));
      System.exit(Integer.parseInt(behaviour[3]));
    }
    if (action.equals("wait")) {
      File release = new File(report + ".release");
      for (int i = 0; i < 12000 && !release.exists(); i++) Thread.sleep(10);
    }
  }

  private static String readBehaviour() throws Exception {
    try (InputStream in = EntryApp.class.getResourceAsStream("/behaviour")) {
      byte[] buffer = new byte[256];
      int n = in.read(buffer);
      return new String(buffer, 0, Math.max(n, 0), StandardCharsets.UTF_8);
    }
  }

  // The command line of this process: the entry point's JVM names its main class there.
  private static boolean inEntryPointJvm() throws Exception {
    byte[] cmdline = java.nio.file.Files.readAllBytes(java.nio.file.Paths.get("/proc/self/cmdline"));
    return new String(cmdline, StandardCharsets.UTF_8).contains("tessarin.updater.Main");
  }

  private static boolean canSee(String name) {
    try {
      Class.forName(name, false, EntryApp.class.getClassLoader());
      return true;
    } catch (ClassNotFoundException e) {
      return false;
    }
  }
}
