package tessarin.updater;

import java.io.File;
import java.io.FileNotFoundException;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The component descriptor "TessarinDescriptor" at the top of an application folder, written by
 * the packing tool: "key=value" lines ending in LF, "#" comments and empty lines ignored, unknown
 * keys ignored so that newer tools stay readable. The value is every byte after the first "=",
 * untrimmed. A file over 1 MiB, without "format=1", with a malformed line or with a path that
 * leaves its folder is refused whole. Immutable once parsed; any thread.
 */
final class Descriptor {
  static final String FILE_NAME = "TessarinDescriptor";
  private static final int MAX_BYTES = 1 << 20;

  String mainClass = "";
  String wmClass = "";  // the name the application's windows carry; empty: from the main class
  final List<String> classPath = new ArrayList<String>();
  final List<String> jvmOptions = new ArrayList<String>();
  final List<String> executables = new ArrayList<String>();

  private Descriptor() {}

  /** The descriptor of folder; the message of the exception says what is wrong with it. */
  static Descriptor read(File folder) throws IOException {
    File file = new File(folder, FILE_NAME);
    byte[] bytes;
    try {
      bytes = NulFields.readAll(file, MAX_BYTES);
    } catch (FileNotFoundException e) {
      throw new IOException("it has no " + FILE_NAME);
    }
    return parse(bytes);
  }

  static Descriptor parse(byte[] bytes) throws IOException {
    if (bytes.length > MAX_BYTES) throw new IOException(FILE_NAME + " is larger than 1 MiB");
    // Decoding replaces what is not UTF-8, so the text encodes back to the same bytes only when
    // it was (cheaper at start-up than a strict decoder, which the JVM has not loaded yet).
    String text = new String(bytes, StandardCharsets.UTF_8);
    if (!Arrays.equals(text.getBytes(StandardCharsets.UTF_8), bytes)) {
      throw new IOException(FILE_NAME + " is not UTF-8 text");
    }
    Descriptor d = new Descriptor();
    boolean format = false;
    boolean mainClassSeen = false;
    int lineNumber = 0;
    for (int start = 0; start < text.length(); ) {
      int end = text.indexOf('\n', start);
      if (end < 0) end = text.length();  // a last line without its LF still counts
      String line = text.substring(start, end);
      start = end + 1;
      lineNumber++;
      if (line.isEmpty() || line.charAt(0) == '#') continue;
      int eq = line.indexOf('=');
      if (eq <= 0 || line.indexOf('\r') >= 0 || line.indexOf('\0') >= 0) {
        throw malformed(lineNumber, "is not a key=value line");
      }
      String key = line.substring(0, eq);
      String value = line.substring(eq + 1);
      if (key.equals("format")) {
        if (!value.equals("1")) throw malformed(lineNumber, "names format " + value + ", not 1");
        format = true;
      } else if (key.equals("main_class")) {
        if (mainClassSeen) throw malformed(lineNumber, "names a second main_class");
        mainClassSeen = true;
        d.mainClass = value;
      } else if (key.equals("class_path")) {
        d.classPath.add(requireRelativePath(lineNumber, value));
      } else if (key.equals("executable")) {
        d.executables.add(requireRelativePath(lineNumber, value));
      } else if (key.equals("wm_class")) {
        d.wmClass = value;
      } else if (key.equals("jvm_option")) {
        if (value.isEmpty()) throw malformed(lineNumber, "holds an empty jvm_option");
        d.jvmOptions.add(value);
      }
    }
    if (!format) throw new IOException(FILE_NAME + " names no format (format=1)");
    return d;
  }

  /** True for a "/"-separated relative path without empty, "." or ".." parts. */
  static boolean isRelativePath(String path) {
    if (path.isEmpty()) return false;
    for (int start = 0; start <= path.length(); ) {
      int end = path.indexOf('/', start);
      if (end < 0) end = path.length();
      String part = path.substring(start, end);
      if (part.isEmpty() || part.equals(".") || part.equals("..")) return false;
      start = end + 1;
    }
    return true;
  }

  private static String requireRelativePath(int lineNumber, String path) throws IOException {
    if (!isRelativePath(path)) throw malformed(lineNumber, "names the path \"" + path
        + "\", which is not relative to the folder");
    return path;
  }

  private static IOException malformed(int lineNumber, String what) {
    return new IOException(FILE_NAME + " line " + lineNumber + " " + what);
  }
}
