import { table } from '../shape';

export const ACCOUNT_COPY = table(
  {
    header: { title: 'Account', subtitlePrefix: 'Who you are. Plan and payment in ', subtitleSuffix: '.' },
    hero: {
      avatarAlt: 'Avatar',
      signOut: 'Sign out',
      memberSincePrefix: 'Since ',
      placeholder: '—',
      plan: { free: 'Free' },
    },
    provider: { google: 'Google', email: 'Email' },
    emailVerification: {
      title: 'Email address not verified',
      description: 'Verify your address to receive important messages about your account.',
      resend: 'Resend email',
      sent: 'Email sent',
      failed: 'Could not send the email',
    },
    signOutRefused: 'The server refused the sign-out',
    signOutUnreachable: 'Could not reach the server to sign out',
    security: {
      sectionTitle: 'Security',
      primaryBadge: 'Primary',
      googleTitle: 'Google',
      emailTitle: 'Email and password',
      hintPrefix: 'Signed in as ',
      hintSuffix: '.',
    },
  },
  {
    header: { title: 'Compte', subtitlePrefix: 'Qui tu es. Offre et paiement dans ', subtitleSuffix: '.' },
    hero: {
      avatarAlt: 'Avatar',
      signOut: 'Se déconnecter',
      memberSincePrefix: 'Depuis ',
      placeholder: '—',
      plan: { free: 'Gratuit' },
    },
    provider: { google: 'Google', email: 'E-mail' },
    emailVerification: {
      title: 'Adresse e-mail non vérifiée',
      description: 'Vérifie ton adresse pour recevoir les messages importants concernant ton compte.',
      resend: "Renvoyer l'e-mail",
      sent: 'E-mail envoyé',
      failed: "Impossible d'envoyer l'e-mail",
    },
    signOutRefused: 'Le serveur a refusé la déconnexion',
    signOutUnreachable: 'Serveur injoignable, déconnexion impossible',
    security: {
      sectionTitle: 'Sécurité',
      primaryBadge: 'Principal',
      googleTitle: 'Google',
      emailTitle: 'E-mail et mot de passe',
      hintPrefix: 'Connecté en tant que ',
      hintSuffix: '.',
    },
  },
);
