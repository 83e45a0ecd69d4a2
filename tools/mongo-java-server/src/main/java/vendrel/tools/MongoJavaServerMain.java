package vendrel.tools;

import de.bwaldvogel.mongo.MongoServer;
import de.bwaldvogel.mongo.ServerVersion;
import de.bwaldvogel.mongo.backend.memory.MemoryBackend;
import java.io.IOException;
import java.io.InputStream;
import java.net.InetSocketAddress;
import java.util.concurrent.CountDownLatch;

/**
 * Runs mongo-java-server with an in-memory backend on 127.0.0.1.
 *
 * <pre>
 * java -jar mongo-java-server.jar PORT [--watch-stdin] [--mongo-version 3.6|4.0|5.0]
 * </pre>
 *
 * PORT 0 picks a free port. Once listening it prints one line
 * "mongo-java-server listening on 127.0.0.1:PORT" and serves until it gets
 * SIGTERM/SIGINT, or, with --watch-stdin, until its standard input closes, so
 * a test program that dies does not leave the server behind.
 */
public final class MongoJavaServerMain {
  private MongoJavaServerMain() {}

  public static void main(String[] args) throws Exception {
    // Connections are logged at info; keep the log to what matters unless asked.
    if (System.getProperty("org.slf4j.simpleLogger.defaultLogLevel") == null) {
      System.setProperty("org.slf4j.simpleLogger.defaultLogLevel", "warn");
    }

    Integer port = null;
    boolean watchStdin = false;
    ServerVersion version = ServerVersion.MONGO_5_0;
    for (int i = 0; i < args.length; i++) {
      switch (args[i]) {
        case "--watch-stdin" -> watchStdin = true;
        case "--mongo-version" -> {
          if (++i == args.length) {
            usage("--mongo-version needs a value");
          }
          version = switch (args[i]) {
            case "3.6" -> ServerVersion.MONGO_3_6;
            case "4.0" -> ServerVersion.MONGO_4_0;
            case "5.0" -> ServerVersion.MONGO_5_0;
            default -> {
              usage("unknown --mongo-version " + args[i]);
              yield null;
            }
          };
        }
        default -> {
          if (port != null) {
            usage("unexpected argument " + args[i]);
          }
          try {
            port = Integer.parseInt(args[i]);
          } catch (NumberFormatException e) {
            usage("not a port: " + args[i]);
          }
        }
      }
    }
    if (port == null || port < 0 || port > 65535) {
      usage("a port is needed");
    }

    MongoServer server = new MongoServer(new MemoryBackend().version(version));
    server.bind("127.0.0.1", port);
    InetSocketAddress address = server.getLocalAddress();

    CountDownLatch stop = new CountDownLatch(1);
    Runtime.getRuntime().addShutdownHook(new Thread(() -> {
      server.shutdownNow();
      stop.countDown();
    }));
    if (watchStdin) {
      Thread watcher = new Thread(() -> {
        drain(System.in);
        stop.countDown();
      }, "stdin-watcher");
      watcher.setDaemon(true);
      watcher.start();
    }

    System.out.println("mongo-java-server listening on 127.0.0.1:" + address.getPort());
    System.out.flush();
    stop.await();
    // Runs the shutdown hook, which stops the server.
    System.exit(0);
  }

  private static void drain(InputStream in) {
    byte[] buffer = new byte[256];
    try {
      while (in.read(buffer) >= 0) {
        // Only the end of the stream matters.
      }
    } catch (IOException e) {
      // A broken stdin counts as closed.
    }
  }

  private static void usage(String problem) {
    System.err.println("mongo-java-server: " + problem);
    System.err.println("usage: java -jar mongo-java-server.jar PORT [--watch-stdin] [--mongo-version 3.6|4.0|5.0]");
    System.exit(2);
  }
}
