package tessarin.updater;

import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.nio.charset.Charset;
import java.util.ArrayList;
import java.util.List;

/**
 * Files of NUL-separated fields, as the launcher writes its launch properties and as the launch
 * file is laid out. Fields are decoded with the charset the JVM uses for file names, so that a path
 * read here names the same file when it is opened again. No state; any thread.
 */
final class NulFields {
  private NulFields() {}

  /** The charset through which java.io.File turns names into bytes on this JVM. */
  static Charset fileNameCharset() {
    String name = System.getProperty("sun.jnu.encoding");
    try {
      if (name != null) return Charset.forName(name);
    } catch (RuntimeException e) {
      // an unknown name: the default below
    }
    return Charset.defaultCharset();
  }

  /** The whole file, refused when it holds more than maxBytes. */
  static byte[] readAll(File file, int maxBytes) throws IOException {
    FileInputStream in = new FileInputStream(file);
    try {
      long length = file.length();
      if (length > maxBytes) {
        throw new IOException(file + " holds " + length + " bytes, more than " + maxBytes);
      }
      byte[] bytes = new byte[(int) length];
      int done = 0;
      while (done < bytes.length) {
        int n = in.read(bytes, done, bytes.length - done);
        if (n < 0) break;  // the file shrank under us: what is there is what we read
        done += n;
      }
      if (done < bytes.length) {
        byte[] shorter = new byte[done];
        System.arraycopy(bytes, 0, shorter, 0, done);
        bytes = shorter;
      }
      if (in.read() >= 0) throw new IOException(file + " grew while it was read");
      return bytes;
    } finally {
      in.close();
    }
  }

  /** Every field between NUL bytes (a file without a NUL is one field). */
  static List<String> split(byte[] bytes) {
    Charset charset = fileNameCharset();
    List<String> fields = new ArrayList<String>();
    int start = 0;
    for (int i = 0; i <= bytes.length; i++) {
      if (i == bytes.length || bytes[i] == 0) {
        fields.add(new String(bytes, start, i - start, charset));
        start = i + 1;
      }
    }
    return fields;
  }
}
