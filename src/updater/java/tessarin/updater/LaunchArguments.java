package tessarin.updater;

import java.io.File;
import java.io.IOException;
import java.util.ArrayList;
import java.util.List;

/**
 * The entry point's arguments as the launcher hands them over: the launch properties file, the
 * launch file's extra arguments (the updater's own), then the arguments its user gave the wrapped
 * executable. The application gets the last without the launcher's own switches: "-s", the silent,
 * repair and reinstall switches the wrapper names (matched as the launcher matches them, whole and
 * without regard to ASCII case), and the markers "ELEVATED_FORK" and "TSPREPARE_FOR_LAUNCH_ONLY".
 * Immutable; any thread.
 */
final class LaunchArguments {
  private static final String LAUNCH_FILE = "TessarinLaunch";
  private static final int MAX_LAUNCH_FILE_BYTES = 1 << 20;
  // Fields of the launch file: the class path count is the ninth, its entries follow, then the
  // count of extra arguments.
  private static final int CLASS_PATH_COUNT_FIELD = 8;

  final String[] application;
  final boolean silent;
  final boolean repair;
  final boolean reinstall;

  private LaunchArguments(String[] application, boolean silent, boolean repair,
                          boolean reinstall) {
    this.application = application;
    this.silent = silent;
    this.repair = repair;
    this.reinstall = reinstall;
  }

  static LaunchArguments of(String[] args, int extraCount, LaunchProperties props) {
    String silentSwitch = props.get("tsstat_silent_parameter");
    String repairSwitch = props.get("tsstat_repair_parameter");
    String reinstallSwitch = props.get("tsstat_reinstall_parameter");
    boolean silent = props.isTrue("tsstat_show_no_ui") || props.isTrue("tsdyna_show_no_ui");
    boolean repair = props.isTrue("tsdyna_repair");
    boolean reinstall = props.isTrue("tsdyna_reinstall");
    List<String> kept = new ArrayList<String>();
    for (int i = 1 + Math.max(0, Math.min(extraCount, args.length - 1)); i < args.length; i++) {
      String arg = args[i];
      if (arg.equals("-s") || arg.equals("ELEVATED_FORK")
          || arg.equals("TSPREPARE_FOR_LAUNCH_ONLY")) {
        continue;
      }
      if (matchesSwitch(silentSwitch, arg)) {
        silent = true;
      } else if (matchesSwitch(repairSwitch, arg)) {
        repair = true;
      } else if (matchesSwitch(reinstallSwitch, arg)) {
        reinstall = true;
      } else {
        kept.add(arg);
      }
    }
    return new LaunchArguments(kept.toArray(new String[0]), silent, repair, reinstall);
  }

  /** A switch name matches a whole argument that equals it without regard to ASCII case. */
  static boolean matchesSwitch(String name, String arg) {
    if (name == null || name.isEmpty() || name.length() != arg.length()) return false;
    for (int i = 0; i < name.length(); i++) {
      if (lowerAscii(name.charAt(i)) != lowerAscii(arg.charAt(i))) return false;
    }
    return true;
  }

  private static char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? (char) (c + ('a' - 'A')) : c;
  }

  /**
   * How many extra arguments the launch file of updaterFolder names (the launcher puts them right
   * behind the launch properties file); 0 when it cannot be read, logged.
   */
  static int extraArgumentCount(File updaterFolder) {
    File file = new File(updaterFolder, LAUNCH_FILE);
    try {
      List<String> fields = NulFields.split(NulFields.readAll(file, MAX_LAUNCH_FILE_BYTES));
      if (fields.size() <= CLASS_PATH_COUNT_FIELD) throw new IOException("it ends early");
      long classPath = count(fields.get(CLASS_PATH_COUNT_FIELD));
      if (classPath >= fields.size() - CLASS_PATH_COUNT_FIELD - 1) {
        throw new IOException("it ends early");
      }
      int extraField = CLASS_PATH_COUNT_FIELD + 1 + (int) classPath;
      return (int) Math.min(count(fields.get(extraField)), Integer.MAX_VALUE);
    } catch (IOException e) {
      Log.line("cannot read the extra arguments of " + file + " (" + e.getMessage()
               + "): every argument after the launch properties is taken as the user's");
      return 0;
    }
  }

  private static long count(String field) {
    return Math.max(0, VersionFolders.parseDecimal(field, Long.MIN_VALUE, Long.MAX_VALUE));
  }
}
