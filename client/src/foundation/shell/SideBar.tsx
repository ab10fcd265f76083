import { ChevronDown, History, LogOut, PanelLeftClose, PanelLeftOpen, Radio, Star } from 'lucide-react';
import { DropdownMenu, Tooltip } from 'radix-ui';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router';
import { EventName, useTrackOnShow } from '../analytics';
import { DialogHost } from '../dialogs';
import { LayoutType, useLayoutStore } from '../stores/layout';
import { useAuth } from '../user/auth';
import { useUserStore } from '../user/store';
import { runHook, shellExtensions } from './extensions';
import { LogoMark, WordMark } from './Logo';
import { NavEntry } from './NavEntry';

const EXPAND_DELAY_MS = 150;

export function Avatar({ name, avatar, size = 30 }: { name?: string; avatar?: string; size?: number }) {
  if (avatar) {
    return (
      <img
        src={avatar}
        alt=""
        width={size}
        height={size}
        className="shrink-0 rounded-full object-cover"
        style={{ width: size, height: size }}
      />
    );
  }
  return (
    <span
      className="flex shrink-0 items-center justify-center rounded-full bg-blue-100 text-sm font-semibold text-blue-700"
      style={{ width: size, height: size }}
      data-testid="avatar-letter"
    >
      {(name ?? '').charAt(0).toUpperCase()}
    </span>
  );
}

function UserButton({ collapsed }: { collapsed: boolean }) {
  const { t } = useTranslation();
  const user = useUserStore((s) => s.user);
  const { logout } = useAuth();
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  return (
    <DropdownMenu.Root open={open} onOpenChange={setOpen} modal={false}>
      <DropdownMenu.Trigger asChild>
        <button
          type="button"
          data-testid="user-button"
          className={`flex h-12 w-full items-center gap-2.5 rounded-lg px-2 text-start text-sm text-slate-800 transition-colors hover:bg-slate-100 ${
            collapsed ? 'justify-center px-0' : ''
          }`}
        >
          <Avatar name={user?.name} avatar={user?.avatar} />
          {!collapsed && (
            <>
              <span className="min-w-0 flex-1 truncate font-medium">{user?.name ?? ''}</span>
              <ChevronDown
                className={`size-4 shrink-0 text-slate-500 transition-transform duration-200 ${open ? 'rotate-180' : ''}`}
                aria-hidden
              />
            </>
          )}
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          side="top"
          align="start"
          sideOffset={6}
          className="z-50 min-w-[200px] rounded-xl border border-slate-200 bg-white p-1 shadow-lg"
        >
          <DropdownMenu.Item
            data-testid="logout"
            onSelect={() => {
              // The sign-in page must not see the user that is leaving (it would send them back to
              // /transcribe): go there once the store is cleared, or has kept the user because the
              // identity provider refused to sign out.
              void logout().then(() => navigate('/signin'));
            }}
            className="flex cursor-pointer items-center gap-2 rounded-lg px-3 py-2 text-sm text-red-600 outline-none data-[highlighted]:bg-red-50"
          >
            <LogOut className="size-4 rtl:-scale-x-100" aria-hidden />
            {t('common.logout')}
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

export function SideBar() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const [collapsed, setCollapsed] = useState(false);
  const [tooltipOpen, setTooltipOpen] = useState(false);
  const expandTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const layoutType = useLayoutStore((s) => s.layoutType);

  useTrackOnShow(EventName.WEBAPP_SHOW);
  useEffect(() => {
    runHook('onSideBarShown');
  }, []);
  useEffect(() => {
    runHook('onPathChange', pathname);
  }, [pathname]);
  useEffect(() => {
    if (layoutType === LayoutType.NORMAL) runHook('onLayoutNormal');
  }, [layoutType]);
  useEffect(() => () => clearTimeout(expandTimer.current), []);

  const goHome = () => navigate('/?from=transcribe');
  const onTranscribe = pathname.includes('/transcribe');
  const RecentRecords = shellExtensions.find((e) => e.RecentRecords)?.RecentRecords;

  return (
    <aside
      data-testid="side-bar"
      data-collapsed={collapsed}
      className="flex h-full shrink-0 flex-col overflow-y-auto overflow-x-hidden border-e border-slate-200 bg-slate-50 transition-[width] duration-300 ease-in-out"
      style={{ width: collapsed ? 60 : 260 }}
    >
      <div className="group flex h-[60px] shrink-0 items-center justify-between px-[15px]">
        {collapsed ? (
          <Tooltip.Root open={tooltipOpen} onOpenChange={setTooltipOpen} delayDuration={1000}>
            <Tooltip.Trigger asChild>
              <button
                type="button"
                data-testid="expand-side-bar"
                aria-label={t('common.open-side-bar')}
                onClick={() => {
                  setTooltipOpen(false);
                  clearTimeout(expandTimer.current);
                  expandTimer.current = setTimeout(() => setCollapsed(false), EXPAND_DELAY_MS);
                }}
                className="relative flex size-[30px] items-center justify-center rounded-lg"
              >
                <span className="group-hover:hidden">
                  <LogoMark size={30} />
                </span>
                <PanelLeftOpen
                  className="hidden size-5 text-slate-600 group-hover:block rtl:-scale-x-100"
                  aria-hidden
                />
              </button>
            </Tooltip.Trigger>
            <Tooltip.Portal>
              <Tooltip.Content
                side="right"
                sideOffset={8}
                className="z-50 rounded-md bg-slate-900 px-2 py-1 text-xs text-white shadow"
              >
                {t('common.open-side-bar')}
              </Tooltip.Content>
            </Tooltip.Portal>
          </Tooltip.Root>
        ) : (
          <>
            <button type="button" onClick={goHome} className="flex items-center gap-2" data-testid="logo">
              <LogoMark size={30} />
              <WordMark />
            </button>
            <button
              type="button"
              data-testid="collapse-side-bar"
              aria-label={t('common.close-side-bar')}
              onClick={() => setCollapsed(true)}
              className="flex size-8 items-center justify-center rounded-lg text-slate-500 hover:bg-slate-200 hover:text-slate-700"
            >
              <PanelLeftClose className="size-5 rtl:-scale-x-100" aria-hidden />
            </button>
          </>
        )}
      </div>

      <nav className={`flex flex-col gap-1 ${collapsed ? 'px-2.5' : 'px-3'} pt-2`}>
        <NavEntry
          testId="nav-live"
          icon={<Radio className="size-5" />}
          label={t('common.live-translation')}
          current={false}
          collapsed={collapsed}
          onClick={() => runHook('onLiveTranslation', { navigate: (to) => navigate(to) })}
        />
        <NavEntry
          testId="nav-collection"
          icon={<Star className="size-5" />}
          label={t('common.collection')}
          current={pathname.includes('/collection')}
          collapsed={collapsed}
          onClick={() => navigate('/collection')}
        />
        <NavEntry
          testId="nav-history"
          icon={<History className="size-5" />}
          label={t('common.history')}
          current={onTranscribe}
          collapsed={collapsed}
          onClick={() => {
            if (!onTranscribe) navigate('/transcribe');
            runHook('onHistory');
          }}
        />
        {shellExtensions.map((extension, i) => {
          const Entries = extension.NavEntries;
          // biome-ignore lint/suspicious/noArrayIndexKey: the extension list is fixed at build time
          return Entries ? <Entries key={i} collapsed={collapsed} /> : null;
        })}
      </nav>

      <div className="min-h-0 flex-1 overflow-y-auto px-3 pt-3">
        {!collapsed && !onTranscribe && RecentRecords ? <RecentRecords /> : null}
      </div>

      <div className={`shrink-0 pb-3 ${collapsed ? 'px-2.5' : 'px-3'}`}>
        {!collapsed && <div className="mb-2 h-px bg-slate-200" />}
        <UserButton collapsed={collapsed} />
      </div>

      <DialogHost />
      {shellExtensions.map((extension, i) => {
        const Mount = extension.SideBarMount;
        // biome-ignore lint/suspicious/noArrayIndexKey: the extension list is fixed at build time
        return Mount ? <Mount key={i} /> : null;
      })}
    </aside>
  );
}
