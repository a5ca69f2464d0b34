// The application of the packing tool's update test: it runs the helper program packed beside it,
// bin/helper.sh, which starts only when it kept its execute bit through packing, the update
// server and the install, and appends what the helper printed (or why it could not start) as one
// line to the file named by the environment variable HELPER_APP_REPORT.
package packtest;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;

public final class HelperApp {
  public static void main(String[] args) throws Exception {
    // The class path folder "classes" sits at the top of the application folder.
    File classes =
        new File(HelperApp.class.getProtectionDomain().getCodeSource().getLocation().toURI());
    File helper = new File(classes.getParentFile(), "bin/helper.sh");
    String line;
    try {
      Process process = new ProcessBuilder(helper.getPath()).redirectErrorStream(true).start();
      String output = readAll(process.getInputStream()).trim();
      line = "ran: " + output + " status=" + process.waitFor();
    } catch (IOException e) {
      line = "cannot start " + helper + ": " + e.getMessage();
    }
    try (FileOutputStream out = new FileOutputStream(System.getenv("HELPER_APP_REPORT"), true)) {
      out.write((line + "\n").getBytes(StandardCharsets.UTF_8));
    }
  }

  private static String readAll(InputStream in) throws IOException {
    ByteArrayOutputStream bytes = new ByteArrayOutputStream();
    byte[] buffer = new byte[4096];
    for (int n; (n = in.read(buffer)) > 0; ) bytes.write(buffer, 0, n);
    return new String(bytes.toByteArray(), StandardCharsets.UTF_8);
  }
}
