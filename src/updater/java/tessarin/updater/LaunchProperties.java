package tessarin.updater;

import java.io.File;
import java.io.IOException;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * The launch properties file that the launcher writes for every start and names as the entry
 * point's first argument: key and value entries separated by NUL bytes, keys "tsstat_" (the
 * wrapper's fields and the launch's own values) or "tsdyna_" (the Params block) plus a name, an
 * empty value stored as the single byte 0x04. Immutable once read; any thread.
 */
final class LaunchProperties {
  // The launcher's block has room for 400000 bytes; anything far larger is not its file.
  private static final int MAX_BYTES = 16 << 20;
  private static final String EMPTY_VALUE = "\u0004";

  // A name may occur more than once (update_url does); the last entry is the launch's own.
  private final Map<String, String> values;

  private LaunchProperties(Map<String, String> values) {
    this.values = values;
  }

  static LaunchProperties read(File file) throws IOException {
    List<String> fields = NulFields.split(NulFields.readAll(file, MAX_BYTES));
    Map<String, String> values = new HashMap<String, String>();
    for (int i = 0; i + 1 < fields.size(); i += 2) {
      String value = fields.get(i + 1);
      values.put(fields.get(i), value.equals(EMPTY_VALUE) ? "" : value);
    }
    return new LaunchProperties(values);
  }

  /** The value, "" for an empty one, or null when the file does not name the key. */
  String get(String key) {
    return values.get(key);
  }

  /** True when the value is exactly "true", as the launcher reads its own flags. */
  boolean isTrue(String key) {
    return "true".equals(values.get(key));
  }
}
