package tessarin.updater;

import java.io.File;
import java.io.FileNotFoundException;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.StandardOpenOption;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.HashSet;
import java.util.Set;
import java.util.TreeSet;

/**
 * The last-known-good record of an application's versions: which versions have started well at
 * least once ("good") and which failed at once without ever having started well ("bad"). The
 * entry point skips bad versions; the native updater's pruning keeps the highest installed good
 * version. The record is a text file that is only ever appended to, one line per event, written
 * in one append each, so that several starts at once never lose each other's lines:
 *
 * <pre>
 *   good &lt;version&gt; &lt;milliseconds since 1970&gt; &lt;note&gt;
 *   bad &lt;version&gt; &lt;milliseconds since 1970&gt; &lt;reason&gt;
 *   clear &lt;version&gt; &lt;milliseconds since 1970&gt; &lt;why&gt;     (takes back earlier bad lines)
 * </pre>
 *
 * A version with a good line is good whatever else the record says. It lives in the master
 * folder ("TSApps/AppVersionMarks") when this user may write there; an ordinary user of an
 * install for all users keeps a record of their own under the home folder
 * (".Tessarin/TSAppVersionMarks/" + the master folder's path with "%" and "/" escaped), read
 * together with the master folder's. Main thread, except markGood, which the background thread
 * may call; all methods are synchronized.
 */
final class VersionMarks {
  static final String MASTER_RECORD = "TSApps/AppVersionMarks";
  static final String USER_RECORDS = ".Tessarin/TSAppVersionMarks";
  private static final int MAX_BYTES = 1 << 20;
  private static final int MAX_NOTE = 300;

  private final File writeTo;  // null: nowhere to write (the marks last for this run only)
  private final Set<Integer> good = new HashSet<Integer>();
  private final Set<Integer> bad = new HashSet<Integer>();

  private VersionMarks(File writeTo) {
    this.writeTo = writeTo;
  }

  /** The record of the application installed in master, as this user reads and writes it. */
  static VersionMarks load(File master) {
    File shared = new File(master, MASTER_RECORD);
    File writeTo = mayWrite(shared) ? shared : userRecord(master);
    VersionMarks marks = new VersionMarks(writeTo);
    marks.readFrom(shared);
    if (writeTo != null && !writeTo.equals(shared)) marks.readFrom(writeTo);
    return marks;
  }

  File recordFile() {
    return writeTo;
  }

  synchronized boolean isGood(int version) {
    return good.contains(version);
  }

  synchronized boolean isBad(int version) {
    return bad.contains(version) && !good.contains(version);
  }

  synchronized void markGood(int version, String note) {
    if (good.add(version)) append("good", version, note);
  }

  /** Marks a version that never started well as bad; a good version is never marked. */
  synchronized boolean markBad(int version, String reason) {
    if (good.contains(version)) return false;
    bad.add(version);
    append("bad", version, reason);
    return true;
  }

  /** Takes back every bad mark (a repair or reinstall asks for every version to be tried). */
  synchronized Set<Integer> clearBad(String why) {
    Set<Integer> cleared = new TreeSet<Integer>(bad);
    for (Integer version : cleared) append("clear", version, why);
    bad.clear();
    return cleared;
  }

  private void readFrom(File file) {
    byte[] bytes;
    try {
      bytes = NulFields.readAll(file, MAX_BYTES);
    } catch (FileNotFoundException e) {
      return;
    } catch (IOException e) {
      Log.line("cannot read the version record " + file + ": " + e);
      return;
    }
    String text = new String(bytes, StandardCharsets.UTF_8);
    for (int start = 0; start < text.length(); ) {
      int end = text.indexOf('\n', start);
      if (end < 0) break;  // a line still being appended, or cut by a crash
      apply(text.substring(start, end));
      start = end + 1;
    }
  }

  private void apply(String line) {
    int space = line.indexOf(' ');
    if (space <= 0) return;
    int next = line.indexOf(' ', space + 1);
    String number = line.substring(space + 1, next < 0 ? line.length() : next);
    if (number.isEmpty() || number.length() > 10) return;
    for (int i = 0; i < number.length(); i++) {
      if (number.charAt(i) < '0' || number.charAt(i) > '9') return;
    }
    long parsed = Long.parseLong(number);
    if (parsed > Integer.MAX_VALUE) return;
    int version = (int) parsed;
    String state = line.substring(0, space);
    if (state.equals("good")) {
      good.add(version);
    } else if (state.equals("bad")) {
      bad.add(version);
    } else if (state.equals("clear")) {
      bad.remove(version);
    }
  }

  private void append(String state, int version, String note) {
    if (writeTo == null) return;
    StringBuilder line = new StringBuilder();
    line.append(state).append(' ').append(version).append(' ').append(System.currentTimeMillis())
        .append(' ');
    for (int i = 0; i < note.length() && i < MAX_NOTE; i++) {
      char c = note.charAt(i);
      line.append(c < ' ' ? ' ' : c);
    }
    line.append('\n');
    try {
      File parent = writeTo.getParentFile();
      if (parent != null && !parent.isDirectory() && !parent.mkdirs() && !parent.isDirectory()) {
        throw new IOException("cannot create " + parent);
      }
      // One write of the whole line to a file opened for appending: concurrent starts never
      // interleave inside a line.
      OutputStream out = Files.newOutputStream(writeTo.toPath(), StandardOpenOption.CREATE,
          StandardOpenOption.APPEND, StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS);
      try {
        out.write(line.toString().getBytes(StandardCharsets.UTF_8));
      } finally {
        out.close();
      }
    } catch (IOException e) {
      Log.line("cannot write the version record " + writeTo + ": " + e);
    }
  }

  /** True when this user can append to the record at shared (creating it and its folder). */
  private static boolean mayWrite(File shared) {
    if (shared.exists()) return shared.isFile() && shared.canWrite();
    File folder = shared.getParentFile();
    if (folder.isDirectory()) return folder.canWrite();
    File master = folder.getParentFile();
    return master != null && master.isDirectory() && master.canWrite();
  }

  /** This user's own record of the application in master, or null without a home folder. */
  static File userRecord(File master) {
    String home = System.getProperty("user.home");
    if (home == null || home.isEmpty() || home.equals("?")) return null;
    String path = master.getAbsolutePath();
    StringBuilder name = new StringBuilder();
    for (int i = 0; i < path.length(); i++) {
      char c = path.charAt(i);
      if (c == '%') {
        name.append("%25");
      } else if (c == '/') {
        name.append("%2F");
      } else {
        name.append(c);
      }
    }
    // File names end at 255 bytes: a long path is named by its digest instead.
    if (name.length() > 200) name = new StringBuilder("sha256-").append(sha256Hex(path));
    return new File(new File(home, USER_RECORDS), name.toString());
  }

  private static String sha256Hex(String text) {
    try {
      byte[] digest = MessageDigest.getInstance("SHA-256")
          .digest(text.getBytes(NulFields.fileNameCharset()));
      StringBuilder hex = new StringBuilder();
      for (byte b : digest) hex.append(Character.forDigit((b >> 4) & 15, 16))
          .append(Character.forDigit(b & 15, 16));
      return hex.toString();
    } catch (NoSuchAlgorithmException e) {
      throw new IllegalStateException("every JRE has SHA-256", e);
    }
  }
}
