# Sourced by the folder task's namespace tests after printer_service.sh's start_namespace: a real
# smbd inside the namespace ($ns), on the namespace's own address 192.0.2.1 only, with a user of its
# own ("qvscan", password "$smb_password"), a share of smb.conf ("scans") and a usershare
# ("scanshare"), and the server's DNS-SD service "qvnas" (_smb._tcp). The namespace's passwd and
# group are copies with the user added (a bind mount in its mount namespace); nothing of the machine's
# Samba is used. Sets $smb_conf, $share_dir (the usershare's folder), $conf_share_dir.
smb_password='Scan&Send-42'

in_ns() { nsenter -t "$ns" -n -m "$@"; }

start_smbd() {
  local s=$work/samba
  mkdir -p "$s"/{private,lock,state,cache,pid,log,usershares} "$s/share" "$s/conf-share" "$s/share/2024"
  smb_conf=$s/smb.conf share_dir=$s/share conf_share_dir=$s/conf-share
  cp /etc/passwd "$s/passwd"; cp /etc/group "$s/group"
  echo "qvscan:x:4242:4242:QV Scan:/nonexistent:/usr/sbin/nologin" >> "$s/passwd"
  echo "qvscan:x:4242:" >> "$s/group"
  echo "qvshares:x:4243:" >> "$s/group"
  in_ns mount --bind "$s/passwd" /etc/passwd
  in_ns mount --bind "$s/group" /etc/group
  chown root:4243 "$s/usershares"; chmod 1770 "$s/usershares"
  chown 4242:4242 "$s/share" "$s/share/2024" "$s/conf-share"
  chmod 755 "$work" "$s"
  cat > "$smb_conf" <<CONF
[global]
  workgroup = QVTEST
  server role = standalone server
  interfaces = 192.0.2.1/24
  bind interfaces only = yes
  smb ports = 445
  disable netbios = yes
  private dir = $s/private
  lock directory = $s/lock
  state directory = $s/state
  cache directory = $s/cache
  pid directory = $s/pid
  log file = $s/log/%m.log
  passdb backend = tdbsam:$s/private/passdb.tdb
  usershare path = $s/usershares
  usershare max shares = 10
  usershare allow guests = no
  map to guest = never
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  multicast dns register = no
[scans]
  path = $s/conf-share
  read only = no
  valid users = qvscan
CONF
  in_ns smbd --foreground --no-process-group --debug-stdout -s "$smb_conf" > "$s/smbd.out" 2>&1 &
  smbd_pid=$!
  pids+=("$smbd_pid")
  printf '%s\n%s\n' "$smb_password" "$smb_password" | in_ns pdbedit -s "$smb_conf" -a -u qvscan -t > "$s/pdbedit.out" 2>&1 \
    || fail "pdbedit: $(cat "$s/pdbedit.out")"
  for _ in $(seq 100); do
    in_ns bash -c 'exec 3<>/dev/tcp/192.0.2.1/445' 2>/dev/null && break
    sleep 0.1
  done
  in_ns bash -c 'exec 3<>/dev/tcp/192.0.2.1/445' 2>/dev/null || fail "smbd does not listen: $(cat "$s/smbd.out")"
  in_ns net -s "$smb_conf" usershare add scanshare "$s/share" "QV scans" "S-1-1-0:F" guest_ok=n > "$s/usershare.out" 2>&1 \
    || fail "net usershare add: $(cat "$s/usershare.out")"
  in_ns ip route add default dev qvdnssd0 2>/dev/null || true
  avahi-publish -s qvnas _smb._tcp 445 > "$work/publish-smb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q Established "$work/publish-smb.log" && break; sleep 0.05; done
  grep -q Established "$work/publish-smb.log" || fail "avahi-publish: $(cat "$work/publish-smb.log")"
}
