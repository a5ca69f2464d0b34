// The handler of ProbeApp's "probe:" URLs. The JDK finds it by its name alone,
// "<package named in java.protocol.handler.pkgs>.probe.Handler", so name and place are fixed.
package realapp.probe;

import java.io.ByteArrayInputStream;
import java.io.InputStream;
import java.net.URL;
import java.net.URLConnection;
import java.net.URLStreamHandler;
import java.nio.charset.StandardCharsets;

public final class Handler extends URLStreamHandler {
  @Override
  protected URLConnection openConnection(URL url) {
    return new URLConnection(url) {
      @Override
      public void connect() {}

      @Override
      public InputStream getInputStream() {
        String text = "served by the probe handler for " + url.getPath();
        return new ByteArrayInputStream(text.getBytes(StandardCharsets.UTF_8));
      }
    };
  }
}
