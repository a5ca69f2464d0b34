package tessarin.updater;

import java.io.File;

/**
 * The launch properties file the launcher writes for each start ("TSLaunchProperties-..." in the
 * updater folder's "unrestricted" folder) is this entry point's to consume: once it has been read
 * and handed on, nothing reads it again, and since every start writes a new one they would pile
 * up (in an all-users install, every user's in /opt). Files of starts that ended before they got
 * here are removed by the native updater once they are a day old. Stateless; any thread.
 */
final class LaunchPropertiesFile {
  private LaunchPropertiesFile() {}

  /** Deletes the file; a failure is logged and harmless (the native updater's clean-up remains). */
  static void consumed(String path) {
    File file = new File(path);
    if (file.delete()) {
      Log.line("deleted the launch properties file " + path);
    } else if (file.exists()) {
      Log.line("cannot delete the launch properties file " + path);
    }
  }
}
