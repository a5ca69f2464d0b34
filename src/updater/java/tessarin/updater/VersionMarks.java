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
import java.util.HashMap;
import java.util.HashSet;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;

/**
 * The last-known-good record of an application's versions: which versions have started well at
 * least once ("good") and which keep failing at once without ever having started well ("bad").
 * A bad mark must not outlive its cause: a version is marked bad only when it failed at once on
 * two separate starts (the first failure is a "fail" line), and a bad mark is tried again once it
 * is a day old (a further failure marks it for another day). The entry point skips bad versions;
 * the native updater's pruning keeps the highest installed good version. The record is a text
 * file that is only ever appended to, one line per event, written in one append each, so that
 * several starts at once never lose each other's lines:
 *
 * <pre>
 *   good &lt;version&gt; &lt;milliseconds since 1970&gt; &lt;note&gt;
 *   fail &lt;version&gt; &lt;milliseconds since 1970&gt; &lt;reason&gt;    (a first failure at once)
 *   bad &lt;version&gt; &lt;milliseconds since 1970&gt; &lt;reason&gt;
 *   clear &lt;version&gt; &lt;milliseconds since 1970&gt; &lt;why&gt;     (takes back fail and bad lines)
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
  /** How long a bad mark keeps a version from being tried. */
  static final long RETRY_AFTER_MS =
      Long.getLong("tessarin.updater.badMarkRetryMs", 24L * 60 * 60 * 1000);

  /** What recordFailure did, for the log. */
  static final int FIRST_FAILURE = 0;  // a "fail" line: tried again at the next start
  static final int MARKED_BAD = 1;  // failed at once on two separate starts
  static final int BAD_AGAIN = 2;  // failed on its daily retry: bad for another day

  private final File writeTo;  // null: nowhere to write (the marks last for this run only)
  private final Set<Integer> good = new HashSet<Integer>();
  private final Map<Integer, Long> bad = new HashMap<Integer, Long>();  // version: newest bad line
  private final Map<Integer, Integer> failures = new HashMap<Integer, Integer>();  // fail lines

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

  /** Marked bad, never started well, and the mark is younger than a day. */
  synchronized boolean isBad(int version) {
    Long at = bad.get(version);
    return at != null && !good.contains(version) && !retryDue(at);
  }

  /** Marked bad and never started well, but the mark is a day old: to be tried once more. */
  synchronized boolean isRetryDue(int version) {
    Long at = bad.get(version);
    return at != null && !good.contains(version) && retryDue(at);
  }

  /** How long ago the version's newest bad mark was made, in milliseconds (0 without one). */
  synchronized long badMarkAge(int version) {
    Long at = bad.get(version);
    return at == null ? 0 : Math.max(0, System.currentTimeMillis() - at);
  }

  synchronized void markGood(int version, String note) {
    if (good.add(version)) append("good", version, note);
  }

  /**
   * Records that a version that never started well failed at once: FIRST_FAILURE, MARKED_BAD or
   * BAD_AGAIN, or -1 for a good version (never marked).
   */
  synchronized int recordFailure(int version, String reason) {
    if (good.contains(version)) return -1;
    if (bad.containsKey(version)) {
      bad.put(version, System.currentTimeMillis());
      append("bad", version, reason);
      return BAD_AGAIN;
    }
    int count = failures.containsKey(version) ? failures.get(version) + 1 : 1;
    if (count < 2) {
      failures.put(version, count);
      append("fail", version, reason);
      return FIRST_FAILURE;
    }
    failures.remove(version);
    bad.put(version, System.currentTimeMillis());
    append("bad", version, reason);
    return MARKED_BAD;
  }

  /** Takes back the fail and bad lines of one version. */
  synchronized void clear(int version, String why) {
    bad.remove(version);
    failures.remove(version);
    append("clear", version, why);
  }

  /** Takes back every bad mark (a repair or reinstall asks for every version to be tried). */
  synchronized Set<Integer> clearBad(String why) {
    Set<Integer> cleared = new TreeSet<Integer>(bad.keySet());
    cleared.addAll(failures.keySet());
    for (Integer version : cleared) append("clear", version, why);
    bad.clear();
    failures.clear();
    return cleared;
  }

  private static boolean retryDue(long markedAt) {
    return System.currentTimeMillis() - markedAt >= RETRY_AFTER_MS;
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
    if (!isDigits(number)) return;
    long parsed = Long.parseLong(number);
    if (parsed > Integer.MAX_VALUE) return;
    int version = (int) parsed;
    long at = 0;
    if (next > 0) {
      int after = line.indexOf(' ', next + 1);
      String time = line.substring(next + 1, after < 0 ? line.length() : after);
      if (!time.isEmpty() && time.length() <= 18 && isDigits(time)) at = Long.parseLong(time);
    }
    String state = line.substring(0, space);
    if (state.equals("good")) {
      good.add(version);
    } else if (state.equals("fail")) {
      failures.put(version, failures.containsKey(version) ? failures.get(version) + 1 : 1);
    } else if (state.equals("bad")) {
      failures.remove(version);
      Long earlier = bad.get(version);
      bad.put(version, earlier == null ? at : Math.max(earlier, at));
    } else if (state.equals("clear")) {
      bad.remove(version);
      failures.remove(version);
    }
  }

  private static boolean isDigits(String text) {
    for (int i = 0; i < text.length(); i++) {
      if (text.charAt(i) < '0' || text.charAt(i) > '9') return false;
    }
    return true;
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
