// Drives the entry point's readers directly, for the tests that compare them with the launcher's
// own rules and feed them damaged input. Compiled against tessarin-updater.jar into the same
// package. Commands, one result line each:
//   versions NAME...            the version the entry point reads from each folder name
//   pick MASTER COMPONENT       the matching folders of MASTER, newest first, tab-separated
//   descriptor FILE...          "ok main=M cp=[..] jvm=[..] exe=[..]" or "refused: <why>"
//   sweep FILE                  every cut and every byte change of FILE parses or is refused,
//                               never anything else: "sweep ok <cases>"
//   switches SILENT REPAIR REINSTALL EXTRA ARG...   the application's arguments and the flags
package tessarin.updater;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.util.Arrays;
import java.util.HashMap;
import java.util.Map;

public final class EntryPointProbe {
  public static void main(String[] args) throws Exception {
    String command = args[0];
    String[] rest = Arrays.copyOfRange(args, 1, args.length);
    if (command.equals("versions")) {
      for (String name : rest) System.out.println(VersionFolders.folderVersion(name));
    } else if (command.equals("pick")) {
      StringBuilder line = new StringBuilder();
      for (VersionFolders.Candidate c : VersionFolders.newestFirst(new File(rest[0]), rest[1])) {
        if (line.length() > 0) line.append('\t');
        line.append(c.name);
      }
      System.out.println(line);
    } else if (command.equals("descriptor")) {
      for (String file : rest) {
        try {
          Descriptor d = Descriptor.parse(Files.readAllBytes(new File(file).toPath()));
          System.out.println("ok main=" + d.mainClass + " cp=" + d.classPath + " jvm="
                             + d.jvmOptions + " exe=" + d.executables);
        } catch (IOException e) {
          System.out.println("refused: " + e.getMessage());
        }
      }
    } else if (command.equals("sweep")) {
      byte[] good = Files.readAllBytes(new File(rest[0]).toPath());
      int cases = 0;
      for (int cut = 0; cut <= good.length; cut++, cases++) parseOrRefuse(Arrays.copyOf(good, cut));
      for (int at = 0; at < good.length; at++) {
        for (int value : new int[] {0, '\n', '\r', '=', '/', '.', 0x80, 0xff, good[at] + 1}) {
          byte[] changed = good.clone();
          changed[at] = (byte) value;
          parseOrRefuse(changed);
          cases++;
        }
      }
      System.out.println("sweep ok " + cases);
    } else if (command.equals("switches")) {
      Map<String, String> values = new HashMap<String, String>();
      String[] names = {"tsstat_silent_parameter", "tsstat_repair_parameter",
                        "tsstat_reinstall_parameter"};
      for (int i = 0; i < 3; i++) values.put(names[i], rest[i]);
      String[] launch = Arrays.copyOfRange(rest, 3, rest.length);
      launch[0] = "props";  // the EXTRA count's place holds the launch properties path
      LaunchArguments a = LaunchArguments.of(launch, Integer.parseInt(rest[3]), props(values));
      System.out.println(Arrays.toString(a.application) + " silent=" + a.silent + " repair="
                         + a.repair + " reinstall=" + a.reinstall);
    }
  }

  // Anything but IOException escaping the parser is a fault: let it end the probe.
  private static void parseOrRefuse(byte[] bytes) {
    try {
      Descriptor.parse(bytes);
    } catch (IOException e) {
      // refused, as it may be
    }
  }

  private static LaunchProperties props(Map<String, String> values) throws IOException {
    File file = File.createTempFile("probe", ".props");
    try {
      StringBuilder text = new StringBuilder();
      for (Map.Entry<String, String> e : values.entrySet()) {
        if (text.length() > 0) text.append('\0');
        text.append(e.getKey()).append('\0').append(e.getValue().isEmpty() ? "\u0004" : e.getValue());
      }
      Files.write(file.toPath(), text.toString().getBytes("UTF-8"));
      return LaunchProperties.read(file);
    } finally {
      file.delete();
    }
  }
}
