// Starts tests/place_server.py (HTTPS stand-ins for the place-data services)
// for a browser test and talks to its control port.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { repo } from './lib.mjs';

export class PlaceServer {
  static async start(folder) {
    const s = new PlaceServer();
    s.folder = folder;
    s.proc = spawn('/usr/bin/python3', [path.join(repo, 'tests', 'place_server.py'), folder], { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    s.ports = await new Promise((res, rej) => {
      s.proc.stdout.on('data', (d) => {
        out += d.toString();
        const nl = out.indexOf('\n');
        if (nl >= 0) res(JSON.parse(out.slice(0, nl)));
      });
      s.proc.on('exit', () => rej(new Error('the place server ended')));
    });
    return s;
  }
  host(service) { return `127.0.0.1:${this.ports[service]}`; }
  get ca() { return path.join(this.folder, 'ca.pem'); }
  // The environment that points the program at these services.
  env() {
    return {
      BRINDLEX_GEONAMES_HOST: this.host('geonames'),
      BRINDLEX_GEOFABRIK_HOST: this.host('geofabrik'),
      BRINDLEX_OVERPASS_HOST: this.host('overpass'),
      BRINDLEX_CA_FILE: this.ca,
    };
  }
  async control(method, p, body) {
    const res = await fetch(`http://127.0.0.1:${this.ports.control}${p}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
    return res.json();
  }
  routes(r) { return this.control('PUT', '/routes', r); }
  log() { return this.control('GET', '/log'); }
  stop() { this.proc.stdin.end(); }
}
