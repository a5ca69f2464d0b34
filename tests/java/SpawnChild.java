// A stand-in updater that starts a child process, as an updater starting a helper program or an
// application calling ProcessBuilder does: a JRE of Java 12 or later starts every child through
// its lib/jspawnhelper, which must be executable. Writes "spawn=ok <child's output>" or
// "spawn=failed <why>" to the file named by the "out=" argument with ".spawn" added, then does
// what PropsDump does.
import java.io.ByteArrayOutputStream;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;

public class SpawnChild {
  public static void main(String[] args) throws Exception {
    String target = null;
    for (String arg : args) {
      if (arg.startsWith("out=")) target = arg.substring(4);
    }
    String report;
    try {
      Process child = new ProcessBuilder("/bin/sh", "-c", "echo child ran").redirectErrorStream(true)
                          .start();
      ByteArrayOutputStream output = new ByteArrayOutputStream();
      try (InputStream in = child.getInputStream()) {
        byte[] buffer = new byte[4096];
        for (int n; (n = in.read(buffer)) > 0;) output.write(buffer, 0, n);
      }
      report = "spawn=ok exit=" + child.waitFor() + " "
               + new String(output.toByteArray(), StandardCharsets.UTF_8).trim();
    } catch (Exception e) {
      report = "spawn=failed " + e;
    }
    Files.write(Paths.get(target + ".spawn"), (report + "\n").getBytes(StandardCharsets.UTF_8));
    PropsDump.main(args);
  }
}
