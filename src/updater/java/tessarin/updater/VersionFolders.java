package tessarin.updater;

import java.io.File;
import java.util.ArrayList;
import java.util.List;

/**
 * The versioned folders "Tessarin-<component>-<version>-complete" of a master folder, matched and
 * compared exactly as the launcher picks the newest: the text between the first and the second
 * "-" names the component, the text between the second and the third is the version, read as a
 * saturating signed 32-bit decimal. No state; any thread.
 */
final class VersionFolders {
  private VersionFolders() {}

  /** One matching entry of the master folder. */
  static final class Candidate {
    final String name;
    final int version;
    final File folder;

    Candidate(String name, int version, File folder) {
      this.name = name;
      this.version = version;
      this.folder = folder;
    }
  }

  /**
   * Every entry of master whose component is the given one and which has a version, highest
   * version first; of equal versions the one listed first comes first, as the launcher picks it.
   * Empty when master cannot be listed.
   */
  static List<Candidate> newestFirst(File master, String component) {
    List<Candidate> found = new ArrayList<Candidate>();
    String[] names = master.list();
    if (names == null) return found;
    for (String name : names) {
      if (name.length() <= 2 || name.endsWith(".plugin")) continue;
      int first = name.indexOf('-');
      int second = first < 0 ? -1 : name.indexOf('-', first + 1);
      if (second < 0 || !name.substring(first + 1, second).equals(component)) continue;
      int version = folderVersion(name);
      if (version < 0) continue;  // no third "-": the launcher never picks it either
      // Inserted behind every entry of the same or a higher version: highest first, and the
      // listing order among equal versions.
      int at = found.size();
      while (at > 0 && found.get(at - 1).version < version) at--;
      found.add(at, new Candidate(name, version, new File(master, name)));
    }
    return found;
  }

  /** The version field of a folder name, or -1 when the name has fewer than three "-". */
  static int folderVersion(String name) {
    int first = name.indexOf('-');
    int second = first < 0 ? -1 : name.indexOf('-', first + 1);
    int third = second < 0 ? -1 : name.indexOf('-', second + 1);
    if (third < 0) return -1;
    return (int) parseDecimal(name.substring(second + 1, third), Integer.MIN_VALUE,
                              Integer.MAX_VALUE);
  }

  /**
   * The C library's reading of a decimal: leading white space, an optional sign, the digits up to
   * the first other character (none gives 0), saturated at min and max.
   */
  static long parseDecimal(String text, long min, long max) {
    int i = 0;
    int n = text.length();
    while (i < n && isCSpace(text.charAt(i))) i++;
    boolean negative = false;
    if (i < n && (text.charAt(i) == '+' || text.charAt(i) == '-')) {
      negative = text.charAt(i) == '-';
      i++;
    }
    long value = 0;
    for (; i < n && text.charAt(i) >= '0' && text.charAt(i) <= '9'; i++) {
      int digit = text.charAt(i) - '0';
      if (negative) {
        value = value < (min + digit) / 10 ? min : value * 10 - digit;
      } else {
        value = value > (max - digit) / 10 ? max : value * 10 + digit;
      }
    }
    return value;
  }

  private static boolean isCSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
  }

  /**
   * The versioned folder of master that holds file (the JRE a JVM runs on, for instance), or null
   * when file does not lie in one.
   */
  static File containing(File master, File file) {
    File masterAbsolute = master.getAbsoluteFile();
    for (File f = file.getAbsoluteFile(); f != null; f = f.getParentFile()) {
      File parent = f.getParentFile();
      if (parent != null && parent.equals(masterAbsolute)) return f;
    }
    return null;
  }
}
