// A stand-in updater for the launch tests: reads the launch properties file named by its first
// argument and writes what it found, with the JVM settings it runs under, to the file named by
// the "out=" argument. The report is written to a side file and renamed, so a reader never sees
// half of it.
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;

public class PropsDump {
  public static void main(String[] args) throws Exception {
    StringBuilder out = new StringBuilder();
    String target = null;
    for (int i = 0; i < args.length; i++) {
      out.append("arg ").append(i).append('=').append(args[i]).append('\n');
      if (args[i].startsWith("out=")) target = args[i].substring(4);
    }
    byte[] raw = Files.readAllBytes(Paths.get(args[0]));
    boolean doubleNul = false;
    for (int i = 0; i + 1 < raw.length; i++) {
      if (raw[i] == 0 && raw[i + 1] == 0) doubleNul = true;
    }
    out.append("length=").append(raw.length).append('\n');
    out.append("trailing_nul=").append(raw.length > 0 && raw[raw.length - 1] == 0).append('\n');
    out.append("double_nul=").append(doubleNul).append('\n');
    String text = new String(raw, StandardCharsets.ISO_8859_1);
    String[] fields = text.split("\0", -1);
    out.append("fields=").append(fields.length).append('\n');
    for (int i = 0; i + 1 < fields.length; i += 2) {
      String value = fields[i + 1].equals("\u0004") ? "<EMPTY>" : fields[i + 1];
      out.append("prop ").append(fields[i]).append('=').append(value).append('\n');
    }
    out.append("classpath=").append(System.getProperty("java.class.path")).append('\n');
    out.append("maxmem_mb=").append(Runtime.getRuntime().maxMemory() >> 20).append('\n');
    out.append("lso_opt=").append(System.getProperty("lso.opt")).append('\n');
    out.append("app_opt=").append(System.getProperty("app.opt")).append('\n');
    Path done = Paths.get(target);
    Path partial = Paths.get(target + ".partial");
    Files.write(partial, out.toString().getBytes(StandardCharsets.UTF_8));
    Files.move(partial, done, StandardCopyOption.ATOMIC_MOVE);
  }
}
