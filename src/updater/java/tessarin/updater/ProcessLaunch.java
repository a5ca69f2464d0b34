package tessarin.updater;

import java.io.File;

/**
 * Makes sure this JVM can start processes before its first ProcessBuilder does. A JRE of Java 12
 * or later starts every process through its helper lib/jspawnhelper, and an install that left the
 * helper without its execute bit (archives carry no modes) makes every start fail with
 * "error=13": the native updater would never run, nor a child JVM. Such a JRE is told to fork
 * instead, which needs no helper. Main or background thread; the first call decides.
 */
final class ProcessLaunch {
  private static final String MECHANISM = "jdk.lang.Process.launchMechanism";
  private static boolean prepared;  // guarded by ProcessLaunch.class

  private ProcessLaunch() {}

  static synchronized void prepare() {
    if (prepared) return;
    prepared = true;
    File helper = new File(new File(System.getProperty("java.home"), "lib"), "jspawnhelper");
    if (System.getProperty(MECHANISM) == null && helper.isFile() && !helper.canExecute()) {
      System.setProperty(MECHANISM, "FORK");
      Log.line(helper + " is not executable: processes are started by fork");
    }
  }
}
